#include "stages/graphic_equalizer.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "engine/assertion_log.h"
#include "engine/block_context.h"
#include "engine/fft_plan_table.h"

namespace orvalis {

namespace {

constexpr double kPi = 3.14159265358979323846;

// The curve's frequency axis: logarithmic from 10 Hz to 24 kHz.
constexpr double kCurveLowHz = 10.0;
constexpr double kCurveHighHz = 24000.0;
// Sub-sample step across a bin's neighbourhood, in bin widths: about 21 readings
// from the previous bin's centre up to the next bin's.
constexpr double kSubSampleStepBins = 0.09999;
// More readings than the step can give; only guards against degenerate rates.
constexpr int kMaxSubSamples = 32;
// The last readable curve position stays this far below the point count, so
// that the interpolation's upper point exists.
constexpr double kLastPositionMargin = 1.01;

// Largest dB step between neighbouring bins: 2 dB at 4,096 points, 1/8 more per
// halving factor of N below that.
constexpr double kSlopeDbAt4096 = 2.0;
constexpr double kSlopeGrowth = 0.125;

}  // namespace

GraphicEqualizer::GraphicEqualizer(float* work_area, void* fft_work_buffer, const CurveBlock* curve_block)
    : curve(curve_block) {
  attach_buffers(work_area, fft_work_buffer);
  set_order(kInitialOrder);
  report_assertion(curve_block != nullptr, "GraphicEqualizer: curve given");
}

void GraphicEqualizer::reset() {}

void GraphicEqualizer::rebuild_gains(const CurveBlock& curve_block) {
  const int n = size;
  if (rate == built_rate && curve_block.revision == built_revision && n == built_size) return;
  built_rate = rate;
  built_revision = curve_block.revision;
  built_size = n;
  ++build_count_;

  const int half_bins = std::max(n / 2, 1);
  const double bin_hz = static_cast<double>(rate) / n;
  const double step_hz = kSubSampleStepBins * bin_hz;
  // A block's capacity is at most its 256 points; fewer than 2 cannot interpolate.
  const int points = std::clamp(curve_block.capacity, 2, CurveBlock::kMaxPoints);
  const double log_low = std::log(kCurveLowHz);
  const double log_span = std::log(kCurveHighHz) - log_low;
  const double last_position = points - kLastPositionMargin;

  for (int i = 0; i < half_bins; ++i) {
    const double centre_hz = i * bin_hz;
    const double low_hz = std::max(i - 1, 0) * bin_hz;
    const double high_hz = (i + 1) * bin_hz;
    double weight_sum = 0.0;
    double weighted_sum = 0.0;
    double at_centre = 0.0;
    for (int j = 0; j < kMaxSubSamples; ++j) {
      const double f_hz = low_hz + j * step_hz;
      if (!(f_hz < high_hz)) break;
      const double clamped_hz = std::clamp(f_hz, kCurveLowHz, kCurveHighHz);
      const double position = std::min((std::log(clamped_hz) - log_low) / log_span * points, last_position);
      const int k = static_cast<int>(position);
      const double t = position - k;
      const double value = (1.0 - t) * curve_block.points[k] + t * curve_block.points[k + 1];
      const double weight = 0.5 + 0.5 * std::cos(kPi * (clamped_hz - centre_hz) / bin_hz);
      weight_sum += weight;
      weighted_sum += weight * value;
      if (f_hz <= centre_hz) at_centre = value;
    }
    // A neighbourhood without weight (a degenerate rate) falls back on the value
    // at the bin's frequency.
    const double average = weight_sum > 0.0 ? weighted_sum / weight_sum : at_centre;
    double db = average;
    if (curve_block.mode == -1) db = std::min(at_centre, average);
    if (curve_block.mode == 1) db = std::max(at_centre, average);
    gain_db[i] = static_cast<float>(db);
  }

  // Slope limit, from the top down and then from the bottom up.
  const double slope_db = (1.0 + (4096.0 / n - 1.0) * kSlopeGrowth) * kSlopeDbAt4096;
  for (int i = half_bins - 2; i >= 0; --i) {
    const double next = gain_db[i + 1];
    gain_db[i] = static_cast<float>(std::clamp(static_cast<double>(gain_db[i]), next - slope_db, next + slope_db));
  }
  for (int i = 1; i < half_bins; ++i) {
    const double previous = gain_db[i - 1];
    gain_db[i] =
        static_cast<float>(std::clamp(static_cast<double>(gain_db[i]), previous - slope_db, previous + slope_db));
  }
  if (n / 2 >= 1) gain_db[n / 2] = gain_db[n / 2 - 1];

  float largest = 0.0f;
  for (int i = 0; i <= n / 2; ++i) {
    gain[i] = static_cast<float>(std::pow(10.0, 0.05 * gain_db[i]));
    largest = std::max(largest, gain[i]);
  }
  largest_gain = largest;
}

void GraphicEqualizer::process(const BlockContext& context, float* planar, int channels,
                               std::uint8_t* channel_order, int /*reserved*/) {
  const bool descending = channel_order != nullptr && *channel_order != 0;
  if (channel_order != nullptr) *channel_order = descending ? 0 : 1;

  rate = context.rate;
  const bool order_fits = context.block_order >= 1 && context.block_order <= kMaxOrder;
  report_assertion(order_fits, "GraphicEqualizer: block order within 1 .. 12");
  if (!order_fits || curve == nullptr || planar == nullptr) return;
  if (context.block_order != order) set_order(context.block_order);
  rebuild_gains(*curve);

  const int n = size;
  const FftPlan* plan = plan_for_order(order);
  const int count = std::clamp(channels, 0, kMaxPlanarChannels);
  for (int step = 0; step < count; ++step) {
    const int c = descending ? count - 1 - step : step;
    float* channel = planar + static_cast<std::ptrdiff_t>(c) * kPlanarStride;
    fft_forward_in_place(channel, plan, fft_work);
    // Real gains on both parts: magnitude only, Nyquist bin included.
    for (int i = 0; i <= n / 2; ++i) {
      channel[2 * i] *= gain[i];
      channel[2 * i + 1] *= gain[i];
    }
    fft_inverse_in_place(channel, plan, fft_work);
  }
}

}  // namespace orvalis
