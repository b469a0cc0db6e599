// Reading a stored number into single precision: what lies beyond float's
// range is refused before it is converted, and what rounds to the float limit
// still reads as that limit.
#include <limits>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "params/number_text.h"

namespace orvalis {
namespace ORVALIS_FILE_NAMESPACE {

TEST(NumberText, FloatsBeyondSinglePrecisionAreRefusedAndTheLimitReadsBack) {
  const float largest = std::numeric_limits<float>::max();
  struct Case {
    const char* text;
    std::optional<float> expected;
  };
  const Case cases[] = {
      {"1e39", std::nullopt},
      {"-1e39", std::nullopt},
      {"1e300", std::nullopt},
      {"1e400", std::nullopt},  // beyond double too
      {"inf", std::nullopt},
      {"nan", std::nullopt},
      // The limit as nine digits write it lies above the limit itself, and
      // 3.4028235e38 too: both round to it.
      {"3.40282347e+38", largest},
      {"-3.40282347e+38", -largest},
      {"3.4028235e38", largest},
      // Past the midpoint to the next power of two: it would round to infinity.
      {"3.4028236e38", std::nullopt},
      {"-3.4028236e38", std::nullopt},
      {"12.5 dB", 12.5f},
      {"1e-50", 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_finite_float(c.text), c.expected);
  }
}

}  // namespace ORVALIS_FILE_NAMESPACE
}  // namespace orvalis
