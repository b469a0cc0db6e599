#include "engine/input_pre_filter.h"

#include <algorithm>
#include <cmath>

namespace orvalis {

namespace {

constexpr float kSmallestDifference = 0.00001f;  // 1/s; keeps the combined constant finite
constexpr float kLongestCombinedSeconds = 5.0f;
constexpr float kRepeatSlope = 0.99f;

struct Section {
  double a = 0.0;
  double b = 0.0;
};

// One first-order section from its time constant (s, sign gives the shelf's
// direction) at `rate_hz`.
Section section_for(float time_constant_s, float slope, float rate_hz) {
  Section section;
  if (std::fabs(time_constant_s) > InputPreFilter::kOffSeconds) return section;
  double u = std::fabs(static_cast<double>(time_constant_s));
  if (slope > kRepeatSlope) u *= 2.0;  // two passes: each gets twice the time
  const double c = u / (1.0 / static_cast<double>(rate_hz) + u);
  const double d = 1.0 - c;
  section.a = 1.0 - static_cast<double>(slope) * d;
  section.b = time_constant_s >= 0.0f ? d : -d;
  return section;
}

// One pass of a section over one sample: the state follows the input through a
// one-pole low-pass and the previous state, scaled by a, is added to the sample.
inline float run_section(float y, double a, double b, double& state) {
  const double t = a * state;
  state = b * static_cast<double>(y) + t;
  return y + static_cast<float>(t);
}

}  // namespace

InputPreFilter::InputPreFilter() { reset(); }

void InputPreFilter::reset() {
  time_constant_1_s = 5.0f;
  combined_time_constant_s = 5.0f;
  time_constant_2_s = 5.0f;
  slope = 1.0f;
  a1 = 1.0;
  b1 = 0.0;
  for (int channel = 0; channel < 2; ++channel) {
    state_1[channel] = 0.0;
    state_1_repeat[channel] = 0.0;
    state_2[channel] = 0.0;
    state_2_repeat[channel] = 0.0;
  }
}

void InputPreFilter::update_coefficients() {
  const float q1 = std::fabs(time_constant_1_s) < kOffSeconds ? 1.0f / time_constant_1_s : 0.0f;
  const float q2 = std::fabs(time_constant_2_s) < kOffSeconds ? 1.0f / time_constant_2_s : 0.0f;
  // fmax, not std::max: two time constants of 0 s give inf - inf, which must land
  // on the floor (the constants cancel) rather than turn every coefficient to NaN.
  if (q2 >= q1) {
    combined_time_constant_s = std::min(-1.0f / std::fmax(q2 - q1, kSmallestDifference), kLongestCombinedSeconds);
  } else {
    combined_time_constant_s = std::min(1.0f / std::fmax(q1 - q2, kSmallestDifference), kLongestCombinedSeconds);
  }
  const Section first = section_for(combined_time_constant_s, slope, rate);
  const Section second = section_for(time_constant_2_s, slope, rate);
  a1 = first.a;
  b1 = first.b;
  a2 = second.a;
  b2 = second.b;
}

float InputPreFilter::process(float x, int channel) {
  const int c = channel & 1;
  const bool repeat = slope > kRepeatSlope;
  float y = run_section(x, a1, b1, state_1[c]);
  if (repeat) y = run_section(y, a1, b1, state_1_repeat[c]);
  y = run_section(y, a2, b2, state_2[c]);
  if (repeat) y = run_section(y, a2, b2, state_2_repeat[c]);
  return y;
}

}  // namespace orvalis
