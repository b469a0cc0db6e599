// Number ↔ text conversions shared by the value classes. They follow the C
// library's atoi/atof reading (leading blanks, sign, the longest number prefix,
// 0 when there is none) with two guards: integers saturate at the 32-bit range
// instead of overflowing, and a float that is NaN or infinite in single
// precision is refused so that the caller leaves its value unchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace orvalis {

// The leading decimal integer of `text`, saturated to [INT32_MIN, INT32_MAX].
std::int32_t parse_leading_int(std::string_view text);

// The leading number of `text` in single precision; nullopt when the result is
// not finite.
std::optional<float> parse_finite_float(std::string_view text);

// "%.<digits>f" of `value` with trailing zeros and then a trailing point
// removed; "0" when nothing is left.
void write_trimmed(char* dst, std::size_t size, double value, int digits);

// trunc(x) as int32, saturated (and 0 for NaN) where the plain conversion
// would be undefined.
std::int32_t saturating_trunc(double x);

}  // namespace orvalis
