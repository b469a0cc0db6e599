// The processing engine: the only way audio enters and leaves the processing.
//
// The front end hands it one sample at a time, interleaved (channel = sample index
// & 1), and receives one processed sample back in place, output_delay samples late.
//
// Not built yet: the framer, the reconfiguration and the processing chain. Until
// they are, every sample passes through unchanged with a delay of 0.
#pragma once

#include <cstdint>

#include "engine/level_meters.h"

namespace orvalis {

class Engine {
 public:
  // Engine modes the front end sets before every pass.
  static constexpr int kModeMeasure = 1;  // R128 measuring pass: output returned / 128
  static constexpr int kModeFurther = 2;  // further R128 pass over processed audio
  static constexpr int kModeNormal = 3;

  Engine();
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // `sample` (16-bit scale) is replaced by the output for the input `output_delay`
  // samples earlier. `periodic_check` marks every 2,048th interleaved sample.
  void process_sample(float* sample, float rate, bool periodic_check, int channel) {
    (void)rate;
    (void)periodic_check;
    if (channel >= 8) *sample = 0.0f;
  }

  // Interleaved samples by which process_sample returns each sample late.
  std::int32_t output_delay = 0;
  std::int32_t engine_mode = kModeNormal;
  // "Display refresh speed": progress lines per 4,096 samples.
  float GlobRefr = 1.0f;
  LevelMeters meters;
};

}  // namespace orvalis
