#include "engine/agc_start_level.h"

#include <cmath>
#include <limits>
#include <memory>

#include <gtest/gtest.h>

#include "records/engine_settings.h"

namespace orvalis {
namespace ORVALIS_FILE_NAMESPACE {

TEST(AgcStartLevelTest, TargetOverExpectedInputLimitedToOneHundredth) {
  struct Case {
    float target;
    float start;
    float preamp;
    float level;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Case cases[] = {
      {30000.0f, 0.5f, 1.0f, 0.01f},               // 300 / 16384 = 0.0183, limited
      {100.0f, 0.5f, 1.0f, 1.0f / 16384.0f},       // 1 / 16384
      {100.0f, 0.5f, 2.0f, 1.0f / 32768.0f},       // the pre-amplifier raises the input
      {0.5f, 0.0f, 1.0f, 0.005f},                  // no start level: the divisor is one step
      {30000.0f, 0.0f, 1.0f, 0.01f},
      {100.0f, 1e-6f, 1.0f, 0.01f},                // input below one step counts as one
      {-5.0f, 0.5f, 1.0f, 0.0f},                   // never negative
      {nan, 0.5f, 1.0f, 0.01f},                    // not a number: the most
      {100.0f, nan, 1.0f, 0.01f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.target) + " " + std::to_string(c.start) + " " + std::to_string(c.preamp));
    auto settings = std::make_unique<EngineSettings>();
    settings->agc.AgTarget = c.target;
    settings->agc.AgStart = c.start;
    settings->MainPreA = c.preamp;
    EXPECT_NEAR(agc_start_level(*settings), c.level, 1e-9f);
  }
}

}  // namespace
}  // namespace orvalis
