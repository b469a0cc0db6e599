// The driven Dorededi Zededod as the engine runs it: the bass protection of its
// channel cores on a bass-heavy loud programme, and the ceiling every output
// sample is held to.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "core/aligned_memory.h"
#include "engine/engine.h"
#include "engine/processing_chain.h"
#include "support/engine_run.h"
#include "support/engine_signals.h"
#include "support/test_support.h"

namespace orvalis {
namespace ORVALIS_FILE_NAMESPACE {

constexpr float kClipEngineRate = 44100.0f;
constexpr int kClipEngineFrames = 44100 * 2;

double amplitude_at(const std::vector<float>& x, double frequency_hz) {
  return test::left_amplitude(x, frequency_hz, kClipEngineRate);
}

struct ClipEngineRun {
  bool clipper = true;
  bool bass_protection = true;
  bool multicore = false;
};

// The clipper driven to twice the level, with nothing after it that limits
// peaks (no hard limiter, no final limiter).
std::vector<float> clip_engine_run(const std::vector<float>& input, const ClipEngineRun& run) {
  AlignedObject<Engine> engine = make_aligned_object<Engine>();
  EngineSettings& s = engine->settings;
  s.HaEnab = 0;
  s.final_limiter.FiLiEnab = 0;
  s.final_limiter.FiLiPrOn = 0;
  s.LdEnab = run.clipper ? 1 : 0;
  s.LdVal = 1.0f;
  s.extra_loudness.LdBsEnab = run.bass_protection ? 1 : 0;
  s.derived.multicore_allowed = run.multicore ? 1 : 0;
  s.GlobMCor = run.multicore ? 1 : 0;
  return test::run_engine_aligned(*engine, input, kClipEngineRate);
}

class ClipEngineTest : public test::WithFftPlans {};

// A loud bass under quieter mids: clipped on its own, the bass no longer
// chops the mids (less intermodulation around them), and the mids keep their
// level; every output sample stays finite, and the workers give the same bits.
TEST_F(ClipEngineTest, BassProtectionKeepsTheBassFromModulatingTheMids) {
  const std::vector<float> input = test::faded_tones({{55.0, 15000.0}, {1000.0, 3000.0}, {3300.0, 1500.0}}, kClipEngineFrames, kClipEngineRate);
  const std::vector<float> plain = clip_engine_run(input, {true, false, false});
  const std::vector<float> protected_bass = clip_engine_run(input, {true, true, false});
  ASSERT_NE(plain, protected_bass);
  for (float v : protected_bass) ASSERT_TRUE(std::isfinite(v));

  // Measured (2 s, second half): without the protection the bass (55 Hz)
  // comes out at 28356 and ducks the 1 kHz and 3.3 kHz tones (6000 and 3000
  // after the drive) to 4519 and 1768; with it the bass gives way a little
  // (27273) and the tones keep 5195 and 2159, with intermodulation products
  // (1000 +- 55 and 110 Hz) of 1.9 % of the tone against 2.1 %.
  auto products = [](const std::vector<float>& x) {
    double sum = 0.0;
    for (int k : {-2, -1, 1, 2}) sum += amplitude_at(x, 1000.0 + 55.0 * k);
    return sum;
  };
  const double bass_plain = amplitude_at(plain, 55.0);
  const double bass_protected = amplitude_at(protected_bass, 55.0);
  EXPECT_LT(bass_protected, bass_plain);
  EXPECT_GT(bass_protected, 0.9 * bass_plain);
  for (const double hz : {1000.0, 3300.0}) {
    SCOPED_TRACE(hz);
    EXPECT_GT(amplitude_at(protected_bass, hz), 1.08 * amplitude_at(plain, hz));
  }
  EXPECT_LT(products(protected_bass) / amplitude_at(protected_bass, 1000.0),
            products(plain) / amplitude_at(plain, 1000.0));

  const std::vector<float> many = clip_engine_run(input, {true, true, true});
  ASSERT_EQ(protected_bass.size(), many.size());
  for (std::size_t i = 0; i < many.size(); ++i) ASSERT_EQ(protected_bass[i], many[i]) << "sample " << i;
}

// A programme well inside the ceiling through the undriven clipper: the bass
// protection splits it into bands, clips each on its own and rebuilds the
// block, and none of its clips has anything to take, so it comes out as the
// clipper passes it without the protection, to within one step. The programme
// carries a tone at half the rate (the block's top bin), which the bands must
// carry too. The workers give the same bits.
TEST_F(ClipEngineTest, ProgrammeInsideTheCeilingPassesTheBassProtection) {
  std::vector<float> input =
      test::faded_tones({{55.0, 6000.0}, {1000.0, 6000.0}}, kClipEngineFrames, kClipEngineRate);
  const int fade = static_cast<int>(0.02f * kClipEngineRate);
  for (int i = 0; i < kClipEngineFrames; ++i) {
    const float g = i < fade ? 0.5f - 0.5f * std::cos(std::numbers::pi_v<float> * static_cast<float>(i) / fade) : 1.0f;
    const float top = (i % 2 ? -2000.0f : 2000.0f) * g;
    input[2 * static_cast<std::size_t>(i)] += top;
    input[2 * static_cast<std::size_t>(i) + 1] += top;
  }
  auto run_quiet = [&input](bool bass_protection, bool multicore) {
    AlignedObject<Engine> engine = make_aligned_object<Engine>();
    EngineSettings& s = engine->settings;
    s.LdEnab = 1;
    s.LdVal = 0.0f;
    s.extra_loudness.LdBsEnab = bass_protection ? 1 : 0;
    s.derived.multicore_allowed = multicore ? 1 : 0;
    s.GlobMCor = multicore ? 1 : 0;
    return test::run_engine_aligned(*engine, input, kClipEngineRate);
  };
  const std::vector<float> plain = run_quiet(false, false);
  const std::vector<float> protected_bass = run_quiet(true, false);
  ASSERT_EQ(plain.size(), protected_bass.size());
  double top_level = 0.0;  // what the chain lets through of the tone at half the rate
  for (std::size_t i = plain.size() / 2; i + 2 < plain.size(); i += 2) {
    top_level = std::max(top_level, std::fabs(0.5 * (plain[i] - plain[i + 2])));
  }
  EXPECT_GT(top_level, 1000.0) << "the chain must carry the tone at half the rate to the clipper";
  // From 0.1 s on: while the programme fades in, the protection still moves it
  // (by up to 8 units, measured in the first 40 ms).
  for (std::size_t i = 2 * static_cast<std::size_t>(0.1f * kClipEngineRate); i < plain.size(); ++i) {
    ASSERT_NEAR(protected_bass[i], plain[i], 1.0f) << "sample " << i;
  }
  ASSERT_EQ(run_quiet(true, true), protected_bass);
}

}  // namespace
}  // namespace orvalis
