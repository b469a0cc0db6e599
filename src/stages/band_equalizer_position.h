// A band's equaliser position of the older multiband compressor (a gain
// factor) as every reader takes it: the compressor's band masks and gains,
// and the chain's reference gain, which takes the largest position.
//
// Real-time contract: pure arithmetic; any thread.
#pragma once

#include <algorithm>

namespace orvalis {

// Within what the control offers (1e-4 to 10); NaN gives unity. Next to 0 the
// band's mask divides by it; above the control's top the band's clip and limit
// levels, raised with it, let the band through at full scale.
inline constexpr float kLowestEqualizerPosition = 1e-4f;
inline constexpr float kHighestEqualizerPosition = 10.0f;

inline float equalizer_position(float value) {
  if (value != value) return 1.0f;
  return std::clamp(value, kLowestEqualizerPosition, kHighestEqualizerPosition);
}

}  // namespace orvalis
