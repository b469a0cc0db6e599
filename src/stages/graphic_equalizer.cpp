#include "stages/graphic_equalizer.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "core/assertion_log.h"
#include "core/block_context.h"
#include "core/fft_plan_table.h"
#include "core/setting_bounds.h"
#include "dsp/curve_resampling.h"

namespace orvalis {

namespace {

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
  CurveReading reading;
  reading.points_within_span = true;
  resample_curve_to_bins(curve_block, static_cast<double>(rate) / n, half_bins, gain_db, reading);
  // Before the slope limit: from a point far beyond the range the limit would
  // carry the value to every bin below it, 2 dB a bin.
  for (int i = 0; i < half_bins; ++i) gain_db[i] = bounded_db(gain_db[i]);
  const double slope_db = (1.0 + (4096.0 / n - 1.0) * kSlopeGrowth) * kSlopeDbAt4096;
  limit_curve_slope(gain_db, half_bins, slope_db);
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
    // Real gains on both parts: magnitude only, Nyquist bin included. The
    // result goes where the inverse reads it (no spectrum copy first).
    // The inverse's 1/N rides on the gains (see fft_inverse_scale).
    float* shaped = fft_inverse_input(channel, plan, fft_work);
    const float scale = fft_inverse_scale(plan);
    for (int i = 0; i <= n / 2; ++i) {
      const float g = gain[i] * scale;
      shaped[2 * i] = channel[2 * i] * g;
      shaped[2 * i + 1] = channel[2 * i + 1] * g;
    }
    fft_inverse_from_input_unscaled(channel, plan, fft_work);
  }
}

void GraphicEqualizer::process(const BlockContext& context, StageIo& io) {
  process(context, io.block, io.channels, io.channel_order, 0);
}

}  // namespace orvalis
