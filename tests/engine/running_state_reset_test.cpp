// Engine::clear_running_state: the running state the engine drops around a
// built-in preset, and what it keeps.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/engine.h"
#include "fm/mpx_encoder.h"
#include "support/engine_run.h"

namespace orvalis {
namespace ORVALIS_FILE_NAMESPACE {

class RunningStateReset : public ::testing::Test {
 protected:
  std::unique_ptr<Engine> engine_ = std::make_unique<Engine>();
};

TEST_F(RunningStateReset, ClearsTheMultiplexEncodersRunningStateAndKeepsItsOptions) {
  engine_->settings.FmEnab = 1;
  engine_->settings.FmEncSte = 1;
  engine_->settings.FmEncRds = 1;
  std::vector<float> input(2 * 44100);
  for (std::size_t i = 0; i < input.size(); ++i) input[i] = 8000.0f * std::sin(0.05f * static_cast<float>(i / 2));
  test::run_engine(*engine_, input, 192000.0f);
  const MpxEncoder& encoder = engine_->mpx_encoder();
  ASSERT_TRUE(encoder.pilot_sin != 0.0f || encoder.stereo_sin != 0.0f || encoder.rds_carrier != 0.0f);
  const bool ssb_on = encoder.ssb_on;
  engine_->clear_running_state();
  EXPECT_EQ(encoder.pilot_sin, 0.0f);
  EXPECT_EQ(encoder.stereo_sin, 0.0f);
  EXPECT_EQ(encoder.stereo_cos, 0.0f);
  EXPECT_EQ(encoder.rds_carrier, 0.0f);
  EXPECT_EQ(encoder.ssb_on, ssb_on);
}

// The preset is in the settings by the time the engine drops its running
// state (or goes in right after): the settings stay as they are, byte for byte.
TEST_F(RunningStateReset, LeavesTheSettingsAsTheyAre) {
  EngineSettings& s = engine_->settings;
  s.MainPreA = 2.0f;
  s.GlobLate = 9;
  s.EqPeq.points[0] = 6.0f;
  s.extra_loudness.LdSensHi = 3.0f;
  auto before = std::make_unique<EngineSettings>();
  std::memcpy(static_cast<void*>(before.get()), &s, sizeof s);
  engine_->clear_running_state();
  EXPECT_EQ(std::memcmp(static_cast<const void*>(before.get()), &s, sizeof s), 0);
}

}  // namespace
}  // namespace orvalis
