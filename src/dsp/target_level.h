// Conversion of a float limit into an AgcCore target_level (16-bit sample units).
//
// Real-time contract: pure arithmetic, no allocation; any thread.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace orvalis {

// Truncates toward zero like a plain conversion, but saturates where that
// conversion would be undefined (a drive offset at -1 makes the quotient
// infinite); NaN counts as no limit at all.
inline std::int32_t truncate_level(float level) {
  constexpr std::int32_t kHighest = std::numeric_limits<std::int32_t>::max();
  constexpr std::int32_t kLowest = std::numeric_limits<std::int32_t>::min();
  if (std::isnan(level) || level >= 2147483648.0f) return kHighest;
  if (level <= -2147483648.0f) return kLowest;
  return static_cast<std::int32_t>(level);
}

}  // namespace orvalis
