#include "params/number_text.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

namespace orvalis {

std::int32_t parse_leading_int(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  // Accumulate in 64 bits and stop growing once past the 32-bit range.
  constexpr std::int64_t kLimit = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
  std::int64_t magnitude = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    magnitude = magnitude * 10 + (text[i] - '0');
    if (magnitude > kLimit) magnitude = kLimit;
  }
  const std::int64_t value = negative ? -magnitude : magnitude;
  if (value > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(value);  // -2^31 fits
}

std::optional<float> parse_finite_float(std::string_view text) {
  // strtod wants a terminated text; short ones (every stored number) are
  // terminated on the stack rather than in an allocated copy.
  constexpr std::size_t kShortNumberText = 64;
  char short_text[kShortNumberText];
  std::string long_text;
  const char* terminated = short_text;
  if (text.size() < kShortNumberText) {
    if (!text.empty()) std::memcpy(short_text, text.data(), text.size());
    short_text[text.size()] = '\0';
  } else {
    long_text.assign(text);
    terminated = long_text.c_str();
  }
  // Checked in double before the conversion: a value beyond float's range
  // cannot be converted (the language leaves that undefined). The bound is
  // the midpoint between the largest float and the next power of two, so that
  // a written float limit ("3.40282347e+38") still reads back as that limit.
  constexpr double kRoundsPastLargestFloat = 0x1.ffffffp+127;
  const double value = std::strtod(terminated, nullptr);
  if (!std::isfinite(value) || std::fabs(value) >= kRoundsPastLargestFloat) return std::nullopt;
  return static_cast<float>(value);
}

void write_trimmed(char* dst, std::size_t size, double value, int digits) {
  std::snprintf(dst, size, "%.*f", digits, value);
  std::size_t length = std::strlen(dst);
  while (length > 0 && dst[length - 1] == '0') dst[--length] = '\0';
  if (length > 0 && dst[length - 1] == '.') dst[--length] = '\0';
  if (length == 0 && size > 1) std::snprintf(dst, size, "0");
}

std::int32_t saturating_trunc(double x) {
  if (std::isnan(x)) return 0;
  if (x >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
  if (x <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(x);
}

}  // namespace orvalis
