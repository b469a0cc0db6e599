#include "engine/input_pre_filter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace orvalis {
namespace ORVALIS_FILE_NAMESPACE {

TEST(InputPreFilterTest, ResetSettingsSwitchEverythingOffAndPassTheSignal) {
  InputPreFilter filter;
  // Whatever ran before, reset returns to the off settings.
  filter.time_constant_1_s = 0.02f;
  filter.time_constant_2_s = 0.3f;
  filter.slope = 0.4f;
  filter.rate = 44100.0f;
  filter.update_coefficients();
  filter.process(1000.0f, 0);
  filter.reset();
  filter.update_coefficients();

  EXPECT_EQ(filter.a1, 0.0);
  EXPECT_EQ(filter.b1, 0.0);
  EXPECT_EQ(filter.a2, 0.0);
  EXPECT_EQ(filter.b2, 0.0);
  test::TestNoise noise(7);
  for (int i = 0; i < 4096; ++i) {
    const float x = 32768.0f * noise.next();
    ASSERT_EQ(filter.process(x, i & 1), x) << "sample " << i;
  }
}

TEST(InputPreFilterTest, ConstructedFilterAlsoPasses) {
  InputPreFilter filter;
  filter.rate = 48000.0f;
  filter.update_coefficients();
  EXPECT_EQ(filter.process(-123.5f, 1), -123.5f);
  EXPECT_EQ(filter.spare_1, -1.0f);
  EXPECT_EQ(filter.spare_2, -1.0f);
}

struct FirstOrderCase {
  const char* name;
  float time_constant_1_s;
  float time_constant_2_s;
  float slope;
  float rate_hz;
};

// One section from a time constant, as the filter's design states it: the pole
// c = u / (1/rate + u) of a one-pole low-pass with time constant u (doubled when
// the section runs twice); its impulse response is h[0] = 1, h[n] = b a^n.
struct Section {
  double a = 0.0;
  double b = 0.0;
};

Section design_section(double time_constant_s, double slope, double rate_hz) {
  if (std::fabs(time_constant_s) > 4.5) return {};
  double u = std::fabs(time_constant_s) * (slope > 0.99 ? 2.0 : 1.0);
  const double c = u / (1.0 / rate_hz + u);
  const double d = 1.0 - c;
  return {1.0 - slope * d, time_constant_s >= 0.0 ? d : -d};
}

std::vector<double> section_impulse(const Section& s, int length) {
  std::vector<double> h(length, 0.0);
  h[0] = 1.0;
  double power = 1.0;
  for (int n = 1; n < length; ++n) {
    power *= s.a;
    h[n] = s.b * power;
  }
  return h;
}

std::vector<double> convolve(const std::vector<double>& x, const std::vector<double>& y) {
  std::vector<double> out(x.size(), 0.0);
  for (std::size_t n = 0; n < x.size(); ++n) {
    for (std::size_t k = 0; k <= n; ++k) out[n] += x[k] * y[n - k];
  }
  return out;
}

class InputPreFilterResponseTest : public ::testing::TestWithParam<FirstOrderCase> {};

// The impulse response of the cascade equals the product of the designed sections'
// responses: section 1 on the combined time constant, section 2 on time constant
// 2, each twice when the slope is above 0.99.
TEST_P(InputPreFilterResponseTest, ImpulseResponseMatchesTheDesignedSections) {
  const FirstOrderCase& c = GetParam();
  constexpr int kLength = 400;
  InputPreFilter filter;
  filter.time_constant_1_s = c.time_constant_1_s;
  filter.time_constant_2_s = c.time_constant_2_s;
  filter.slope = c.slope;
  filter.rate = c.rate_hz;
  filter.update_coefficients();

  // Combined time constant: reciprocals of the active constants subtracted.
  const double q1 = std::fabs(c.time_constant_1_s) < 4.5 ? 1.0 / c.time_constant_1_s : 0.0;
  const double q2 = std::fabs(c.time_constant_2_s) < 4.5 ? 1.0 / c.time_constant_2_s : 0.0;
  const double combined = q2 >= q1 ? std::min(-1.0 / std::max(q2 - q1, 1e-5), 5.0)
                                   : std::min(1.0 / std::max(q1 - q2, 1e-5), 5.0);
  EXPECT_NEAR(filter.combined_time_constant_s, combined, 1e-6 * std::fabs(combined));

  const Section first = design_section(combined, c.slope, c.rate_hz);
  const Section second = design_section(c.time_constant_2_s, c.slope, c.rate_hz);
  const int passes = c.slope > 0.99f ? 2 : 1;
  std::vector<double> expected(kLength, 0.0);
  expected[0] = 1.0;
  for (int p = 0; p < passes; ++p) {
    expected = convolve(expected, section_impulse(first, kLength));
    expected = convolve(expected, section_impulse(second, kLength));
  }

  // Channel 1 gets the impulse, channel 0 a different signal: the channels must
  // not share state.
  constexpr float kAmplitude = 1000.0f;
  for (int n = 0; n < kLength; ++n) {
    filter.process(n == 0 ? -5000.0f : 17.0f, 0);
    const float y = filter.process(n == 0 ? kAmplitude : 0.0f, 1);
    // Samples are single precision: a few float roundings of the running output.
    ASSERT_NEAR(y / kAmplitude, expected[n], 2e-6 * (1.0 + std::fabs(expected[n]))) << "sample " << n;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InputPreFilterResponseTest,
    ::testing::Values(FirstOrderCase{"first_only_single", 0.01f, 5.0f, 0.5f, 48000.0f},
                      FirstOrderCase{"first_only_repeated", 0.002f, 5.0f, 1.0f, 44100.0f},
                      FirstOrderCase{"second_only_inverts_first", 5.0f, 0.004f, 0.7f, 32000.0f},
                      FirstOrderCase{"both_repeated", 0.001f, 0.003f, 1.0f, 48000.0f},
                      FirstOrderCase{"negative_constant", -0.0015f, 5.0f, 0.8f, 44100.0f},
                      FirstOrderCase{"off_at_four_and_a_half", 4.5f, 4.5f, 1.0f, 48000.0f}),
    [](const ::testing::TestParamInfo<FirstOrderCase>& info) { return std::string(info.param.name); });

TEST(InputPreFilterTest, ResetClearsStatesButKeepsSectionTwo) {
  InputPreFilter filter;
  filter.time_constant_1_s = 5.0f;
  filter.time_constant_2_s = 0.001f;
  filter.slope = 1.0f;
  filter.rate = 48000.0f;
  filter.update_coefficients();
  const double a2 = filter.a2;
  const double b2 = filter.b2;
  ASSERT_NE(a2, 0.0);
  for (int n = 0; n < 64; ++n) filter.process(1000.0f, n & 1);
  filter.reset();
  EXPECT_EQ(filter.a1, 1.0);
  EXPECT_EQ(filter.b1, 0.0);
  EXPECT_EQ(filter.a2, a2);
  EXPECT_EQ(filter.b2, b2);
  for (int ch = 0; ch < 2; ++ch) {
    EXPECT_EQ(filter.state_1[ch], 0.0);
    EXPECT_EQ(filter.state_1_repeat[ch], 0.0);
    EXPECT_EQ(filter.state_2[ch], 0.0);
    EXPECT_EQ(filter.state_2_repeat[ch], 0.0);
  }
  EXPECT_EQ(filter.time_constant_1_s, 5.0f);
  EXPECT_EQ(filter.time_constant_2_s, 5.0f);
  EXPECT_EQ(filter.slope, 1.0f);
}

TEST(InputPreFilterTest, EqualTimeConstantsCancelInTheFirstSection) {
  for (float t : {0.0f, 0.01f}) {
    SCOPED_TRACE(t);
    InputPreFilter filter;
    filter.time_constant_1_s = t;
    filter.time_constant_2_s = t;
    filter.rate = 48000.0f;
    filter.update_coefficients();
    EXPECT_EQ(filter.a1, 0.0);
    EXPECT_EQ(filter.b1, 0.0);
    EXPECT_TRUE(std::isfinite(filter.a2));
    EXPECT_TRUE(std::isfinite(filter.process(1.0f, 0)));
  }
}

}  // namespace
}  // namespace orvalis
