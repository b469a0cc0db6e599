// The BS412 limiter in the running engine: its early drive and its late gain.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "core/aligned_memory.h"
#include "engine/engine.h"
#include "engine/processing_chain.h"
#include "records/engine_settings.h"
#include "support/engine_run.h"
#include "support/test_support.h"

namespace orvalis {
namespace ORVALIS_FILE_NAMESPACE {

constexpr float kRateHz = 44100.0f;

// Loud bass, mid and treble, different on the two channels.
std::vector<float> loud_programme(int frames) {
  std::vector<float> x(2 * static_cast<std::size_t>(frames));
  for (int i = 0; i < frames; ++i) {
    const double w = 2.0 * std::numbers::pi * i / static_cast<double>(kRateHz);
    x[2 * static_cast<std::size_t>(i)] =
        static_cast<float>(12000.0 * std::sin(w * 70.0) + 6000.0 * std::sin(w * 900.0) + 4000.0 * std::sin(w * 6500.0));
    x[2 * static_cast<std::size_t>(i) + 1] =
        static_cast<float>(9000.0 * std::sin(w * 110.0) + 7000.0 * std::sin(w * 1800.0) + 3000.0 * std::sin(w * 9000.0));
  }
  return x;
}

class Bs412EngineTest : public test::WithFftPlans {};

// The limiter's cores and filters run on the chain's thread only, so one core
// and several give the same output bit for bit, with and without the
// pre-emphasis path, next to stages that do use the workers.
TEST_F(Bs412EngineTest, MultiCoreOutputEqualsSingleCoreOutput) {
  const std::vector<float> input = loud_programme(44100 * 2);
  for (const bool preemphasis : {false, true}) {
    SCOPED_TRACE(testing::Message() << "pre-emphasis path " << preemphasis);
    std::vector<float> outputs[2];
    for (int multicore = 0; multicore < 2; ++multicore) {
      AlignedObject<Engine> engine = make_aligned_object<Engine>();
      EngineSettings& s = engine->settings;
      s.B412On = 1;
      s.Mb3Enab = 1;
      s.FmEnab = preemphasis ? 1 : 0;
      s.FmPreOn = preemphasis ? 1 : 0;
      s.GlobMCor = static_cast<std::uint8_t>(multicore);
      s.derived.multicore_allowed = static_cast<std::uint8_t>(multicore);
      outputs[multicore] = test::run_engine(*engine, input, kRateHz);
      ASSERT_TRUE(engine->chain().snapshot().bs412);
      ASSERT_EQ(engine->chain().snapshot().bs412_preemphasis, preemphasis);
      ASSERT_EQ(engine->chain().snapshot().multicore, multicore == 1);
    }
    ASSERT_EQ(outputs[0].size(), outputs[1].size());
    for (std::size_t i = 0; i < outputs[0].size(); ++i) ASSERT_EQ(outputs[0][i], outputs[1][i]) << "sample " << i;
  }
}

// Settings at the edges of their ranges (negative dynamics, no input, no
// headroom left) leave the output finite and full-length, the limiter's state
// included.
TEST_F(Bs412EngineTest, HostileSettingsKeepTheOutputFinite) {
  struct Case {
    const char* name;
    float dynamics_db;
    float amplification;
    float headroom_db;
  };
  const Case cases[] = {
      {"negative dynamics", -12.0f, 1.0f, 0.15f},
      {"no amplification", 2.75f, 0.0f, 0.15f},
      {"all headroom", 2.75f, 1.0f, 10.0f},
      {"all at once", -12.0f, 0.0f, 10.0f},
  };
  const std::vector<float> input = loud_programme(44100 * 2);
  for (const Case& c : cases) {
    for (const bool preemphasis : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.name << ", pre-emphasis path " << preemphasis);
      AlignedObject<Engine> engine = make_aligned_object<Engine>();
      EngineSettings& s = engine->settings;
      s.B412On = 1;
      s.FmEnab = preemphasis ? 1 : 0;
      s.FmPreOn = preemphasis ? 1 : 0;
      s.bs412.B412Dyn = c.dynamics_db;
      s.bs412.B412Amp = c.amplification;
      s.bs412.B412Head = c.headroom_db;
      const std::vector<float> output = test::run_engine(*engine, input, kRateHz);
      ASSERT_EQ(output.size(), input.size());
      std::size_t bad = 0;
      for (const float x : output) bad += std::isfinite(x) ? 0 : 1;
      EXPECT_EQ(bad, 0u);
      const Bs412Limiter& limiter = engine->chain().bs412_limiter();
      EXPECT_TRUE(std::isfinite(limiter.last_gain));
      EXPECT_TRUE(std::isfinite(limiter.slow_factor));
      EXPECT_GT(limiter.history_index, 0);  // apply() ran
    }
  }
}

}  // namespace
}  // namespace orvalis
