#include "core/setting_bounds.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace orvalis {
namespace ORVALIS_FILE_NAMESPACE {

constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kLargest = std::numeric_limits<float>::max();
constexpr float kSmallest = std::numeric_limits<float>::denorm_min();

std::uint32_t bits(float x) {
  std::uint32_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}

struct IntCase {
  float value;
  int low, high, expected;
};

// Truncation toward zero inside the bounds, the bounds themselves, values
// beyond the int range (which a plain conversion gets wrong) and NaN.
TEST(SettingBounds, ClampedIntHoldsEveryFloatWithinItsBounds) {
  const IntCase cases[] = {
      {3.7f, 0, 10, 3},        {-3.7f, -10, 10, -3},   {0.0f, 0, 10, 0},         {10.0f, 0, 10, 10},
      {9.999f, 0, 10, 9},      {10.5f, 0, 10, 10},     {-0.5f, 0, 10, 0},        {-1.0f, 0, 10, 0},
      {3e9f, 0, 10, 10},       {-3e9f, 0, 10, 0},      {2147483648.0f, -5, 2147483647, 2147483647},
      {kLargest, 0, 10, 10},   {-kLargest, 0, 10, 0},  {kInf, 0, 10, 10},        {-kInf, 0, 10, 0},
      {kNan, 2, 10, 2},        {kNan, -4, 10, -4},     {kSmallest, 0, 10, 0},    {7.0f, 7, 7, 7},
  };
  for (const IntCase& c : cases) {
    EXPECT_EQ(clamped_int(c.value, c.low, c.high), c.expected)
        << c.value << " within [" << c.low << ", " << c.high << "]";
  }
}

struct FloatCase {
  float value;
  float expected;
};

// A coefficient within [0, 1]; NaN holds the state (0). The tests run with
// denormals taken as zero, as every block thread does: the smallest positive
// float is 0 there.
TEST(SettingBounds, UnitCoefficientKeepsTheRangeAndItsValues) {
  const FloatCase cases[] = {
      {0.0f, 0.0f},   {1.0f, 1.0f},          {0.25f, 0.25f},      {0.999999f, 0.999999f}, {1.0000001f, 1.0f},
      {-0.0f, 0.0f},  {-1e-7f, 0.0f},        {kSmallest, 0.0f}, {1e38f, 1.0f},       {-1e38f, 0.0f},
      {kLargest, 1.0f}, {-kLargest, 0.0f},   {kInf, 1.0f},        {-kInf, 0.0f},          {kNan, 0.0f},
  };
  for (const FloatCase& c : cases) {
    const float got = unit_coefficient(c.value);
    EXPECT_EQ(bits(got), bits(c.expected)) << c.value << " gave " << got;
  }
}

// A gain within [-largest, largest]; NaN gives unity; a value inside keeps its
// bytes, sign included.
TEST(SettingBounds, BoundedGainKeepsInsideValuesBitForBit) {
  const float largest = kLargestSettingFactor;
  const FloatCase cases[] = {
      {1.0f, 1.0f},          {0.0f, 0.0f},           {-0.0f, -0.0f},          {0.3f, 0.3f},
      {-2.5f, -2.5f},        {largest, largest},     {-largest, -largest},    {10000.001f, largest},
      {1e38f, largest},      {-1e38f, -largest},     {kLargest, largest},     {-kLargest, -largest},
      {kInf, largest},       {-kInf, -largest},      {kNan, 1.0f},            {kSmallest, kSmallest},
      {std::numeric_limits<float>::min(), std::numeric_limits<float>::min()},
  };
  for (const FloatCase& c : cases) {
    const float got = bounded_gain(c.value, largest);
    EXPECT_EQ(bits(got), bits(c.expected)) << c.value << " gave " << got;
  }
}

// The bound of setting factors leaves room for three of them in one product
// (a stage's drive, a band's drive and an output level) times full scale,
// squared and summed over the longest block: what the power sums of the
// stages compute.
TEST(SettingBounds, AFewBoundedFactorsStillGiveAFinitePowerSum) {
  const float factor = kLargestSettingFactor;
  const float sample = 32768.0f * factor * factor * factor;
  float sum = 0.0f;
  for (int i = 0; i < 4096; ++i) sum += sample * sample;
  EXPECT_TRUE(std::isfinite(sum)) << sum;
  EXPECT_GT(factor, 1000.0f) << "the bound must lie far beyond what the controls offer";
}

}  // namespace ORVALIS_FILE_NAMESPACE
}  // namespace orvalis
