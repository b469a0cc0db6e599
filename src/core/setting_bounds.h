// Float settings where the engine turns them into an index, a size, a count
// or a coefficient. Settings files store floats unclamped, so the bounds are
// applied where the value is used: converting a float beyond the int range is
// undefined (on x86 it gives INT_MIN, which then slips past an upper bound
// taken as an int), and a smoothing coefficient outside 0..1 makes a
// recursion grow without bound until it turns into NaN.
//
// Real-time contract: pure arithmetic; any thread.
#pragma once

#include <cmath>
#include <cstdint>

namespace orvalis {

// `value` truncated toward zero and held within [low, high] (low <= high);
// NaN gives `low`, the nearest safe value for a size or a count.
inline int clamped_int(float value, int low, int high) {
  if (!(value > static_cast<float>(low))) return low;
  if (!(value < static_cast<float>(high))) return high;
  return static_cast<int>(value);
}

// The same for a value computed in double: rounding it to float first could
// move a value just below an integer onto it and change the truncation.
inline int clamped_int(double value, int low, int high) {
  if (!(value > static_cast<double>(low))) return low;
  if (!(value < static_cast<double>(high))) return high;
  return static_cast<int>(value);
}

// The same for a 64-bit count or sum (low <= high); NaN gives `low`.
inline std::int64_t clamped_int64(double value, std::int64_t low, std::int64_t high) {
  if (!(value > static_cast<double>(low))) return low;
  if (!(value < static_cast<double>(high))) return high;
  return static_cast<std::int64_t>(value);
}

// A per-sample coefficient held within [0, 1]; NaN gives 0 (the state stays
// where it is).
inline float unit_coefficient(float value) {
  if (!(value > 0.0f)) return 0.0f;
  return value < 1.0f ? value : 1.0f;
}

// A gain factor held within [-largest, largest]; NaN gives unity. For gains
// whose stored value may lie far beyond anything a control offers: a factor
// of 1e30 on a full-scale sample overflows the first power sum to infinity,
// and infinity minus infinity is NaN.
inline float bounded_gain(float value, float largest) {
  if (value != value) return 1.0f;
  if (value > largest) return largest;
  return value < -largest ? -largest : value;
}

// `value` held within [low, high] (low <= high), the range a control offers;
// NaN gives `low`. For a setting that, beyond its control's end, would drive
// the programme as no end does: past the end it acts as the end.
inline float held_within(float value, float low, float high) { return std::fmin(std::fmax(value, low), high); }

// A bin or sample index far beyond any block (the largest holds 65,536
// samples), yet small enough that the sum or difference of two stays an int:
// the bound of an index that a setting's frequency or time gives, where every
// value beyond the block acts alike.
inline constexpr int kFarIndex = 1 << 24;

// The bound of a factor, strength or count that a setting scales the signal
// or a phase by: +80 dB, far beyond what any control offers or a preset holds,
// and small enough that a few such factors in one product, times full scale,
// still square into a finite power sum (at the float limit a product turns to
// infinity, and infinity times a zero elsewhere is NaN).
inline constexpr float kLargestSettingFactor = 1e4f;

// A curve value in dB held within +-32 dB, the span of a curve's normalised
// scale (-1 to 1) that a curve editor draws in; NaN gives 0 dB. A point of
// 1e38 dB turns into an infinite gain or threshold, and a whole curve of them
// into NaN or, as a gain or a side chain's weight, into silence.
inline constexpr float kLargestCurveDb = 32.0f;

inline float bounded_db(float value) {
  if (value != value) return 0.0f;
  if (value > kLargestCurveDb) return kLargestCurveDb;
  return value < -kLargestCurveDb ? -kLargestCurveDb : value;
}

}  // namespace orvalis
