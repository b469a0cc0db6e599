// A band's maximum volume of the older multiband compressor (16-bit sample
// units) as every reader takes it: the compressor's band limits, the built-in
// stereo boost's band references and the bass boost's relative clip level.
//
// Real-time contract: pure arithmetic; any thread.
#pragma once

#include <cmath>

#include "core/setting_bounds.h"

namespace orvalis {

// Within what the control offers; NaN gives the lowest. Below 1 the gain law
// drove the band's gain to 0 (and, with an above-top share whose term then
// turns the level below 0, up to infinity), and a gain of 0 times an infinite
// steepness ratio was NaN; beyond the top the band passes at full scale
// unlimited, and a negative sum of two made the stereo boost's and the bass
// boost's references negative.
inline constexpr float kLowestBandMaximum = 1.0f;
inline constexpr float kHighestBandMaximum = 10000.0f;

inline float usable_band_maximum(float value) {
  return held_within(value, kLowestBandMaximum, kHighestBandMaximum);
}

}  // namespace orvalis
