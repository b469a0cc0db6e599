// What the sample loop reads of an engine besides process_sample(), for the test
// doubles that stand in for the real engine.
#pragma once

#include <cstdint>

#include "output/level_meters.h"

namespace orvalis {

struct FakeEngineBase {
  std::int32_t output_delay() const { return delay_samples; }
  int engine_mode() const { return mode; }
  void set_engine_mode(int new_mode) { mode = new_mode; }
  float display_refresh_speed() const { return refresh_speed; }

  std::int32_t delay_samples = 0;
  int mode = 3;
  float refresh_speed = 1.0f;
  LevelMeters meters;
};

}  // namespace orvalis
