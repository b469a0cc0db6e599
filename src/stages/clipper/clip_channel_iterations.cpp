// The clip iterations of the core: a time-domain clip (at the block rate or
// raised two or four times), a spectral clip of every bin to its limit, and the
// same spectral clip on short frames.
#include <algorithm>
#include <cmath>

#include "core/fft_plan_table.h"
#include "stages/clipper/clip_channel.h"
#include "stages/clipper/clip_channel_kernels.h"
#include "stages/clipper/spectral_pass.h"

namespace orvalis {

// Holds each covered sample to plus or minus its level times the window. That bound must not be
// negative, since std::clamp needs its low end at or below its high end.
void ClipChannel::clamp_to_segment_levels(float* signal, const float* levels) const {
  const int n = size;
  const int segments = n / 25;
  const float* lim = smooth_window;
  for (int i = 0; i < std::min(12, n); ++i) {
    const float g = levels[0] * lim[i];
    signal[i] = std::clamp(signal[i], -g, g);
  }
  for (int m = 0; m <= segments - 4; ++m) {
    for (int t = 0; t < 25; ++t) {
      // The centre of segment m + 1, where t = 0 takes that segment's level unmixed; t = 5 mixes
      // 0.8 of it with 0.2 of the next.
      const int i = 25 * (m + 1) + 12 + t;
      const float share = 0.04f * static_cast<float>(t);
      const float g = ((1.0f - share) * levels[m + 1] + share * levels[m + 2]) * lim[i];
      signal[i] = std::clamp(signal[i], -g, g);
    }
  }
}

void ClipChannel::limit_high_band(float* scratch, float* signal, const float* levels) {
  const int n = size;
  float* band = high_band.get();
  fft_forward(signal, scratch, plan_for_order(order), fft_work);
  band_pass_spectrum(scratch, band, 3000.0f, 4000.0f, -1.0f, -1.0f);
  // The unclamped band comes out first, so adding the clamped one back changes the signal only by
  // what the clamp cut off.
  for (int i = 0; i < n; ++i) signal[i] -= band[i];
  clamp_to_segment_levels(band, levels);
  for (int i = 0; i < n; ++i) signal[i] += band[i];
}

namespace {

// w (N samples) raised to 2^factor_order times the rate in place (w has room
// for them), through its spectrum in `spectrum`.
void raise_rate(float* w, float* spectrum, int order, int factor_order) {
  // No work buffer is handed over, because the caller's `spectrum` is itself the FFT work buffer.
  fft_forward(w, spectrum, plan_for_order(order), nullptr);
  raise_spectrum(spectrum, (1 << order) + 2, w, plan_for_order(order + factor_order));
}

}  // namespace

// Expects the signal in work_0 and returns the index of the work buffer that holds the result (0
// or 1), which flips with every short-frame pass. The limits in `analysis` are widened in place.
int ClipChannel::run_sub_analyses(ClipChannel& analysis, float* scratch, bool oversample, int d256, int d1024,
                                  int n_iterations, int oversampled_iterations, int sub_iterations, float x) {
  if (n_iterations < 1) return 0;
  const int n = size;
  float* buffers[2] = {work_0.get(), work_1.get()};
  int current = 0;
  int calls = 0;
  float* limits = analysis.bin_limits.get();
  for (int i = 0; i < n_iterations; ++i) {
    float* w = buffers[current];
    // Late iterations let every limit spread to its neighbours.
    if (i >= 11 && i <= 13) {
      // 0.16, 0.2025 and 0.25 for iterations 11, 12 and 13: the share of a limit that reaches the
      // next bin.
      float v = static_cast<float>((i - 3) * 0.1f) * static_cast<float>((i - 3) * 0.1f) * 0.25f;
      // Each order below 12 doubles the bin width, so squaring the share keeps the decay per
      // hertz; at order 11, 0.16 becomes 0.0256. Orders below 8 stop at four squarings.
      const int squarings = order >= 12 ? 0 : std::min(12 - order, 4);
      for (int q = 0; q < squarings; ++q) v *= v;
      // The share ramps up from 0 at bin 0 and reaches v halfway up the bins, so low limits spread
      // least.
      const float step = 2.0f * v / static_cast<float>(half);
      float p = 0.0f, s = 0.0f;
      for (int k = 0; k <= half; ++k) {
        p = std::max(p, limits[2 * k]);
        limits[2 * k] = limits[2 * k + 1] = p;
        p *= std::min(v, s);
        s += step;
      }
      // The downward pass works on limits already spread upwards. With a share of 0.16, a limit of
      // 100 lifts a neighbour of 10 to 16 and leaves the one after at 10.
      for (int k = half; k >= 0; --k) {
        p = std::max(p, limits[2 * k]);
        limits[2 * k] = limits[2 * k + 1] = p;
        p *= std::min(v, s);
        s -= step;
      }
    }
    if (i >= 1 && i < highs_strictness && bass_protection) limit_high_band(scratch, w, analysis.clip_level.get());

    // Grows as iterations run out: an eighth of `reflection` with four left, all of it in the
    // last.
    const float t = reflection / std::pow(static_cast<float>(n_iterations - i), 1.5f);
    const bool reflecting = strict_mode || ((i > 3 || n_iterations - i <= 6) && t >= 0.0025f);
    // 0 in the first two iterations and 1 in the last when there are at least three; the lower
    // bound of 1 avoids dividing by zero.
    const float progress = static_cast<float>(std::max(i - 1, 0)) / static_cast<float>(std::max(n_iterations - 2, 1));
    const float* sw = smooth_window;
    const float p = positive_limit, q = negative_limit;
    // Each iteration's spectra are made out of place in the FFT work buffer;
    // the signal stays in w.
    float* spectrum = static_cast<float*>(fft_work);
    // The first iteration and those from `oversampled_iterations` on take the fourfold branch
    // instead.
    if (oversample && i > 0 && i < oversampled_iterations) {
      raise_rate(w, spectrum, order, 1);
      if (reflecting) {
        const float floor = (1.0f - t) * 16384.0f;
        map_over_window<2>(w, sw, n, [floor](float v, float wk, int) {
          // Mirrors an overshoot about 16384 * wk, but no deeper than the floor. With wk = 1 and t
          // = 0.1, 17000 becomes 15768, while 20000 stops at 14745.6.
          const float y = std::min(std::max(32768.0f * wk - v, floor * wk), v);
          return std::max(y, std::min(-32768.0f * wk - y, -floor * wk));
        });
      } else {
        min_max_to_window<2>(w, sw, n, -16384.0f * q, 16384.0f * p);
      }
      fft_forward(w, spectrum, plan_for_order(order + 1), nullptr);
    } else if (oversample) {
      raise_rate(w, spectrum, order, 2);
      if (reflecting) {
        clip_asymmetric_x4(w, sw, 8192.0f, (1.0f - t) * 8192.0f, ++calls, false, progress, 0);
      } else {
        min_max_to_window<4>(w, sw, n, -8192.0f * q, 8192.0f * p);
      }
      fft_forward(w, spectrum, plan_for_order(order + 2), nullptr);
    } else {
      if (reflecting) {
        clip_asymmetric(w, sw, 32768.0f, (1.0f - t) * 32768.0f, ++calls, false, progress, false);
      } else {
        min_max_to_window<1>(w, sw, n, -32768.0f * q, 32768.0f * p);
      }
      fft_forward(w, spectrum, plan_for_order(order), nullptr);
    }

    // The bins up to the block's Nyquist frequency (of a raised block's
    // spectrum too) clipped, and back at the block rate.
    const FftPlan* plan = plan_for_order(order);
    // The inverse scale is applied with the clip because the inverse that follows is unscaled.
    // Limits loosen by 0.005 per iteration after 14, so iteration 20 uses 1.03.
    clip_spectrum(spectrum, spectrum, limits, bass_protection ? analysis.aux_limits.get() : nullptr, n,
                  1.0f + std::max((i - 14) * 0.005f, 0.0f), !clip_mode, fft_inverse_scale(plan));
    fft_inverse_unscaled_overwriting(spectrum, w, plan);

    if (order > 9 && i < sub_iterations) {
      const float late = 1.0f + std::max((i - 12) * 0.01f, 0.0f);
      // When `neutral` is set, only the last of these iterations runs the short frames.
      if (!(neutral && i < sub_iterations - 1)) {
        run_sub_analysis(scratch, kShortFrameOrder, d256, buffers[current], buffers[1 - current],
                         (1.0f + x) * (1.0f + time_spread_short) * late, analysis.window_256.get(),
                         analysis.frame_limits_256.get());
        // Must flip before the medium frames, which read the short frames' output and write over
        // their input.
        current = 1 - current;
      }
      if (order > 11 && !neutral) {
        run_sub_analysis(scratch, kMediumFrameOrder, d1024, buffers[current], buffers[1 - current],
                         (1.0f + 0.5f * x) * (1.0f + time_spread_medium) * late, analysis.window_1024.get(),
                         analysis.frame_limits_1024.get());
        current = 1 - current;
      }
    }
  }
  return current;
}

}  // namespace orvalis
