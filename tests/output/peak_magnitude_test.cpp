#include "output/peak_magnitude.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace orvalis {
namespace ORVALIS_FILE_NAMESPACE {

// The running maximum the level meters take sample by sample.
float plain_peak(const std::vector<float>& values, float peak) {
  for (const float x : values) peak = std::max(peak, std::fabs(x));
  return peak;
}

// Every length up to a few vectors past the unrolled step, with the largest
// magnitude at every position in turn and NaNs, zeros of both signs and
// infinities among the values; the result must match bit for bit.
TEST(PeakMagnitudeTest, MatchesTheRunningMaximumBitForBit) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const float starts[] = {0.0f, -0.0f, 3.0f, 1e9f, nan};
  const float specials[] = {-7.5f, 7.25f, -0.0f, nan, -inf, 1e-40f};
  int checked = 0;
  for (int length = 0; length <= 27; ++length) {
    for (int top = 0; top <= length; ++top) {
      for (const float special : specials) {
        std::vector<float> values(static_cast<std::size_t>(length));
        for (int i = 0; i < length; ++i) values[i] = (i % 3 == 1 ? -1.0f : 1.0f) * static_cast<float>(i % 5) * 0.5f;
        if (top < length) values[top] = special;
        for (const float start : starts) {
          const float expected = plain_peak(values, start);
          const float got = peak_magnitude(values.data(), length, start);
          ASSERT_EQ(std::bit_cast<std::uint32_t>(got), std::bit_cast<std::uint32_t>(expected))
              << "length " << length << " special " << special << " at " << top << " start " << start;
          ++checked;
        }
      }
    }
  }
  EXPECT_GT(checked, 0);
}

}  // namespace ORVALIS_FILE_NAMESPACE
}  // namespace orvalis
