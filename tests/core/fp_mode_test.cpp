#include "core/fp_mode.h"

#include <gtest/gtest.h>

#include <limits>

namespace orvalis {
namespace ORVALIS_FILE_NAMESPACE {

// Every test program's main thread switches the mode on before any test runs, as
// the program's main thread does, so that block-thread tests see the arithmetic
// the program sees: a product below the smallest normal float comes out as zero.
TEST(FpModeTest, TestThreadRunsWithFlushToZero) {
  EXPECT_TRUE(flush_to_zero_enabled());
  volatile float smallest_normal = std::numeric_limits<float>::min();
  volatile float half = 0.5f;
  EXPECT_EQ(smallest_normal * half, 0.0f);
  // A denormal input counts as zero too.
  volatile float denormal = std::numeric_limits<float>::denorm_min();
  volatile float one = 1.0f;
  EXPECT_EQ(denormal * one, 0.0f);
}

}  // namespace
}  // namespace orvalis
