// The pre and post amplifier factors as the engine applies them. Settings
// files store the factors unclamped; beyond a control's end the amplifier
// does no more than at that end. Below 0 a factor turns the programme upside
// down, and far out drives it to full scale.
//
// Real-time contract: pure arithmetic; any thread.
#pragma once

#include <cmath>

#include "core/setting_bounds.h"

namespace orvalis {

// The pre amplifier's end: x40 (+32 dB).
inline constexpr float kLargestInputGain = 40.0f;

// The post amplifier's end: x10 (+20 dB).
inline constexpr float kLargestPostGain = 10.0f;

// `value` held within [0, largest]; NaN gives unity, the factor of an
// amplifier left alone (0 would silence the programme).
inline float held_amplifier_gain(float value, float largest) {
  if (value != value) return 1.0f;
  return held_within(value, 0.0f, largest);
}

}  // namespace orvalis
