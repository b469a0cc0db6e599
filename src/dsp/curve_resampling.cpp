/*
 * Turns a curve stored on a logarithmic frequency axis into one value per linearly spaced bin, and
 * can even out jumps between neighbouring values. The resampler walks sub-steps around each bin,
 * interpolates between two curve points at each step, and sums the results by weight. The slope
 * limiter is a separate operation on a finished table. Neither keeps state between calls, and both
 * write only into the caller's array.
 */
#include "dsp/curve_resampling.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "core/setting_bounds.h"

namespace orvalis {

namespace {

// The curve's frequency axis: logarithmic from 10 Hz to 24 kHz.
constexpr double kCurveLowHz = 10.0;
constexpr double kCurveHighHz = 24000.0;
// More readings than the step can give; only guards against degenerate rates.
constexpr int kMaxSubSamples = 32;
// The last readable curve position stays this far below the point count, so
// that the interpolation's upper point exists.
constexpr double kLastPositionMargin = 1.01;

}  // namespace

void resample_curve_to_bins(const CurveBlock& curve, double bin_hz, int bin_count, float* values,
                            const CurveReading& reading) {
  // A block's capacity is at most its 256 points; fewer than 2 cannot interpolate.
  const int points = std::clamp(curve.capacity, 2, CurveBlock::kMaxPoints);
  const double log_low = std::log(kCurveLowHz);
  const double log_span = std::log(kCurveHighHz) - log_low;
  const double last_position = points - kLastPositionMargin;

  for (int k = 0; k < bin_count; ++k) {
    const double centre_hz = k * bin_hz;
    const double low_hz = std::max(k - 1, 0) * bin_hz;
    const double high_hz = (k + 1) * bin_hz;
    const double width_hz =
        reading.width_from_neighbours ? std::max(centre_hz - low_hz, high_hz - centre_hz) : bin_hz;
    const double step_hz = reading.step_bins * width_hz;
    double weight_sum = 0.0;
    double weighted_sum = 0.0;
    double at_centre = 0.0;
    double accumulated_hz = low_hz;
    for (int j = 0; j < kMaxSubSamples; ++j, accumulated_hz += step_hz) {
      const double f_hz = reading.accumulate_steps ? accumulated_hz : low_hz + j * step_hz;
      if (!(j == 0 && reading.first_step_always) && !(f_hz < high_hz)) break;
      const double clamped_hz = std::clamp(f_hz, kCurveLowHz, kCurveHighHz);
      // With 256 points, 1 kHz gives ln(100) / ln(2400) * 256, about 151.5, so points 151 and 152
      // are mixed about equally. The cap of 254.99 keeps i + 1 at 255 or below.
      const double position = std::min((std::log(clamped_hz) - log_low) / log_span * points, last_position);
      const int i = static_cast<int>(position);
      const double t = position - i;
      const double below = reading.points_within_span ? bounded_db(curve.points[i]) : curve.points[i];
      const double above = reading.points_within_span ? bounded_db(curve.points[i + 1]) : curve.points[i + 1];
      const double value = (1.0 - t) * below + t * above;
      const double weight = 0.5 + 0.5 * std::cos(std::numbers::pi * (clamped_hz - centre_hz) / width_hz);
      weight_sum += weight;
      weighted_sum += weight * value;
      // The last sub-step not above the centre wins. At the default step, j = 10 lands 0.9999 bins
      // above low_hz, just short of the centre.
      if (f_hz <= centre_hz) at_centre = value;
    }
    // A zero bin width with a forced first step makes the weight NaN, which fails this test too,
    // so at_centre is used.
    const double average = weight_sum > 0.0 ? weighted_sum / weight_sum : at_centre;
    double value = average;
    if (curve.mode == -1) value = std::min(at_centre, average);
    if (curve.mode == 1) value = std::max(at_centre, average);
    values[k] = static_cast<float>(value);
  }
}

// The last value is the anchor and the first pass works down from it using values already limited:
// 0, 0, 10 with slope 3 becomes 4, 7, 10. A negative slope would invert the clamp bounds, which
// std::clamp does not allow.
void limit_curve_slope(float* values, int count, double slope) {
  for (int k = count - 2; k >= 0; --k) {
    const double next = values[k + 1];
    values[k] = static_cast<float>(std::clamp(static_cast<double>(values[k]), next - slope, next + slope));
  }
  for (int k = 1; k < count; ++k) {
    const double previous = values[k - 1];
    values[k] = static_cast<float>(std::clamp(static_cast<double>(values[k]), previous - slope, previous + slope));
  }
}

}  // namespace orvalis
