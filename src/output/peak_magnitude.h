// The largest magnitude of a run of samples, for the level meters.
//
// Eight running maxima, one per position modulo 8, in two vector registers; the
// result is the same as one running maximum taken sample by sample
// (`peak = std::max(peak, std::fabs(x))`): the maximum of values does not depend
// on their order, a NaN sample is passed over by the comparison either way, and a
// NaN start stays NaN.
#pragma once

#include <emmintrin.h>

#include <cmath>

namespace orvalis {

inline float peak_magnitude(const float* values, int count, float peak) {
  // _mm_max_ps(m, lane) is `m > lane ? m : lane`: it keeps the lane for a NaN on
  // either side, as std::max(lane, m) does.
  const __m128 sign_off = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
  __m128 low = _mm_set1_ps(peak);
  __m128 high = low;
  int i = 0;
  for (; i + 8 <= count; i += 8) {
    low = _mm_max_ps(_mm_and_ps(_mm_loadu_ps(values + i), sign_off), low);
    high = _mm_max_ps(_mm_and_ps(_mm_loadu_ps(values + i + 4), sign_off), high);
  }
  float lanes[8];
  _mm_storeu_ps(lanes, low);
  _mm_storeu_ps(lanes + 4, high);
  for (; i < count; ++i) {
    const float magnitude = std::fabs(values[i]);
    lanes[0] = lanes[0] < magnitude ? magnitude : lanes[0];
  }
  for (const float lane : lanes) peak = peak < lane ? lane : peak;
  return peak;
}

}  // namespace orvalis
