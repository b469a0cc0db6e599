// A two-section first-order shelving filter for a stereo stream.
//
// The engine owns two (one for the input, one for the monitor copy of the output)
// and keeps their coefficients current at every reconfiguration: it writes `rate`
// (Hz, the BlockStage field) and calls update_coefficients(). Each section can run
// twice in a row (when `slope` exceeds 0.99) for a steeper shelf. A time constant
// whose magnitude is 4.5 s or more switches its part off; with the reset settings
// every coefficient is 0 and process() returns its input unchanged.
//
// Section 1 uses the combined time constant of time constants 1 and 2 (their
// reciprocals subtracted, so 2 cancels 1 when they are equal); section 2 uses
// time constant 2.
//
// Threads: the engine's thread only. Real-time contract: process() and
// update_coefficients() neither allocate, lock nor do I/O. States and
// coefficients are double precision; samples are single precision.
#pragma once

#include <cstdint>

#include "core/block_stage.h"

namespace orvalis {

class InputPreFilter : public BlockStage {
 public:
  // Time constants of this value (s) or beyond in magnitude mean "off".
  static constexpr float kOffSeconds = 4.5f;

  InputPreFilter();

  // Settings := 5, 5, 5 and 1 (all off), a1 := 1, b1 := 0, all states := 0;
  // a2 and b2 keep their values.
  void reset() override;
  // Recomputes the combined time constant and a1, b1, a2, b2 from the settings and
  // `rate` (Hz).
  void update_coefficients();
  // Filters one sample of channel 0 or 1.
  float process(float x, int channel);

  // Settings, seconds; `slope` weights the shelf (above 0.99 each section repeats).
  float time_constant_1_s = 5.0f;
  float combined_time_constant_s = 5.0f;  // written by update_coefficients()
  float time_constant_2_s = 5.0f;
  float slope = 1.0f;

  // Per-channel states of section 1, its repeat, section 2 and its repeat.
  double state_1[2] = {0.0, 0.0};
  double state_1_repeat[2] = {0.0, 0.0};
  double state_2[2] = {0.0, 0.0};
  double state_2_repeat[2] = {0.0, 0.0};

  double a1 = 0.0;
  double b1 = 0.0;
  double a2 = 0.0;
  double b2 = 0.0;

  // Two values the engine keeps with each filter; -1 until written.
  float spare_1 = -1.0f;
  float spare_2 = -1.0f;
};

}  // namespace orvalis
