// Analysis of a block for the clip core: the per-bin limits on the block grid
// and on the 256- and 1024-point frames, raised by the distortion allowances.
#include <algorithm>
#include <cmath>

#include "core/fft_plan_table.h"
#include "core/setting_bounds.h"
#include "core/window_masks.h"
#include "core/worker_pool.h"
#include "stages/clipper/clip_channel_kernels.h"
#include "stages/clipper/clip_channel.h"

namespace orvalis {

namespace {

// Odd harmonics that clipping a strong low bin produces anyway: the mask is
// raised around 3, 5, 7 and 9 times the bin with these taps and scales.
constexpr float kClipHarmonicTaps3[] = {0.25f, 0.5f, 1, 1, 1, 0.5f, 0.25f};
// Each table has 2h + 1 taps for harmonic h (7, 11, 15, 19), so the raised patch reaches h bins to
// either side: a tone lying up to one bin off its bin has its harmonic up to h bins off.
constexpr float kClipHarmonicTaps5[] = {0.1f, 0.3f, 0.7f, 0.9f, 1, 1, 1, 0.9f, 0.7f, 0.3f, 0.1f};
constexpr float kClipHarmonicTaps7[] = {0.1f, 0.2f, 0.4f, 0.6f, 0.9f, 1, 1, 1, 1, 1, 0.9f, 0.6f, 0.4f, 0.2f, 0.1f};
constexpr float kClipHarmonicTaps9[] = {0.1f, 0.2f, 0.35f, 0.55f, 0.75f, 0.9f, 1, 1, 1, 1,
                                        1,    1,    1,     0.9f,  0.75f, 0.55f, 0.35f, 0.2f, 0.1f};

// Only raises: a bin keeps the larger of its value and tap times value, so overlapping harmonics
// do not add up. Taps that fall below bin 0 or above `limit` are dropped, which lets callers pass
// centres past the top.
template <std::size_t kTaps>
void clip_raise_mask(float* mask, int limit, int centre, const float (&taps)[kTaps], float value) {
  const int reach = static_cast<int>(kTaps) / 2;
  for (int t = 0; t < static_cast<int>(kTaps); ++t) {
    const int k = centre - reach + t;
    if (k >= 0 && k <= limit) mask[k] = std::max(mask[k], taps[t] * value);
  }
}

// The scales fall with the harmonic's order. A magnitude of 12 at bin 10 raises the mask to 4
// around bin 30, 2 around 50, 1.33 around 70 and 1 around 90.
void clip_raise_harmonics(float* mask, int limit, int bin, float magnitude) {
  clip_raise_mask(mask, limit, 3 * bin, kClipHarmonicTaps3, magnitude / 3.0f);
  clip_raise_mask(mask, limit, 5 * bin, kClipHarmonicTaps5, magnitude / 6.0f);
  clip_raise_mask(mask, limit, 7 * bin, kClipHarmonicTaps7, magnitude / 9.0f);
  clip_raise_mask(mask, limit, 9 * bin, kClipHarmonicTaps9, magnitude / 12.0f);
}

// Crossfades three settings by frequency; the low, mid and high parts sum to 1 at each frequency.
// At 250 Hz low and mid are 0.5 each, giving 1 + 0.5 bass + 0.5 mids; settings of 0 give a weight
// of 1.
float clip_band_weight(float f, float bass, float mids, float highs) {
  const float low = f < 150.0f ? 1.0f : (f < 350.0f ? (350.0f - f) * 0.005f : 0.0f);
  float mid = 0.0f;
  if (f >= 150.0f && f < 350.0f) mid = 1.0f - low;
  else if (f >= 350.0f && f < 3000.0f) mid = 1.0f;
  else if (f >= 3000.0f && f < 5000.0f) mid = (5000.0f - f) * 0.0005f;
  const float high = f < 3000.0f ? 0.0f : (f < 5000.0f ? 1.0f - mid : 1.0f);
  return 1.0f + bass * low + mids * mid + highs * high;
}

void clip_sqrt_window(float* window, int length, int overlap) {
  build_window_shape(window, length, overlap);
  // The comparison keeps negative values away from the square root, so the window holds no NaN
  // from it.
  for (int i = 0; i < length; ++i) window[i] = window[i] > 0.0f ? std::sqrt(window[i]) : 0.0f;
}

}  // namespace

// Copies both inputs, refreshes the cached windows, weights and gains where their settings
// changed, then turns the input's spectrum into `bin_limits` and the clean copy into the frame
// limits. It also leaves `work_0` and, with bass protection, `pass_spectrum` for
// process_spectrum(), so it has to run first on a block.
ClipAnalysis ClipChannel::analyse(float* work, const float* input, const float* clean_input, bool frame_limits_later) {
  const int n = size;
  const int bins = half;
  const float nf = static_cast<float>(n);
  ClipAnalysis result;
  std::copy_n(input, n, input_copy.get());
  std::copy_n(clean_input, n, clean_copy.get());

  // Iteration counts and frame overlaps.
  result.param_1024 = 512;
  result.param_256 = 128;
  if (take_shortcuts) {
    // These overlaps let the 256-point frames end exactly at the block's end with fewer frames. At
    // order 11 the hop is 224 and (2048 - 256) / 224 = 8, so 9 frames instead of 15; at orders 10
    // and 12 the hop of 192 divides evenly as well. An uneven hop would leave the block's tail
    // without a frame.
    if (order == 10 || order == 12) result.param_256 = 64;
    else if (order == 11) result.param_256 = 32;
  }
  const int s = std::max(strictness, 0);
  result.iteration_count = s + 2;
  if (strictness >= 6) {
    result.split_iterations = 0;
    strict_mode = 1;
  } else {
    strict_mode = 0;
    const int t = s + 2;
    // Strictness 0 to 5 gives 2, 3, 4, 4, 5, 5 split iterations out of 2 to 7 in all; from 6 on
    // there are none and strict mode takes over.
    result.split_iterations = t <= 4 ? t : (t == 5 ? 4 : 5);
  }

  bool window_rebuilt = false;
  // The key is the overlap the window was last built for, so the shape and its square roots are
  // worked out again only when the overlap changes.
  if (window_256_key_ != result.param_256) {
    clip_sqrt_window(window_256.get(), 256, result.param_256);
    window_256_key_ = result.param_256;
    window_rebuilt = true;
  }
  if (window_1024_key_ != result.param_1024) {
    clip_sqrt_window(window_1024.get(), 1024, result.param_1024);
    window_1024_key_ = result.param_1024;
    window_rebuilt = true;
  }

  if (window_rebuilt || weights_size_ != n || weights_bass_ != dirty_bass || weights_mids_ != dirty_mids ||
      weights_highs_ != dirty_highs || weights_rate_ != rate) {
    weights_size_ = n;
    weights_bass_ = dirty_bass;
    weights_mids_ = dirty_mids;
    weights_highs_ = dirty_highs;
    weights_rate_ = rate;
    // The three grids sample one curve at their own bin frequencies, k * rate / length. At 48000
    // Hz, bin 1 of 256 and bin 4 of 1024 are both 187.5 Hz and get the same weight.
    for (int k = 0; k <= bins; ++k) band_weights[k] = clip_band_weight(k * rate / nf, dirty_bass, dirty_mids, dirty_highs);
    for (int k = 0; k <= 128; ++k) band_weights_256[k] = clip_band_weight(k * rate / 256.0f, dirty_bass, dirty_mids, dirty_highs);
    for (int k = 0; k <= 512; ++k) band_weights_1024[k] = clip_band_weight(k * rate / 1024.0f, dirty_bass, dirty_mids, dirty_highs);
  }

  if (!controlled_distortion) {
    // The flat gains are written once on entering this state; `gains_on_` of 0 with the same size
    // means they still stand.
    if (gains_on_ != 0 || gains_size_ != n) {
      std::fill_n(threshold_gains.get(), bins + 1, 1.0f);
      std::fill_n(threshold_gains_256.get(), 129, 1.0f);
      std::fill_n(threshold_gains_1024.get(), 513, 1.0f);
      gains_on_ = 0;
      gains_size_ = n;
    }
  } else if (gains_on_ != 1 || gains_size_ != n || gains_sensitivity_ != imd_sensitivity || curve_changed) {
    gains_on_ = 1;
    gains_size_ = n;
    // The sensitivity belongs to the key because the tonal pass below overwrites `threshold_gains`
    // while it is above 0. When it returns to 0, this rebuild brings the plain curve back.
    gains_sensitivity_ = imd_sensitivity;
    // The flag is used up here. Code that edits `threshold_curve` has to set it, or the frame
    // gains keep the old curve.
    curve_changed = 0;
    for (int k = 0; k <= bins; ++k) threshold_gains[k] = 1.0f + threshold_curve[k];
    // Takes every (n / 256)th entry of the block's curve: at n = 2048, frame bin j reads entry 8j,
    // and bin 128 reads the top entry, 1024.
    for (int j = 0; j <= 128; ++j) threshold_gains_256[j] = 1.0f + threshold_curve[j * (n / 256)];
    for (int j = 0; j <= 512; ++j) threshold_gains_1024[j] = 1.0f + threshold_curve[j * std::max(n / 1024, 0)];
  }

  // Starting at 0.1 keeps the reference above zero for a silent block.
  float energy = 0.1f;
  for (int i = 0; i < n; ++i) energy += clean_copy[i] * clean_copy[i];
  result.energy_reference = energy;
  std::copy_n(input_copy.get(), n, work_0.get());
  fft_forward(work_0.get(), work, plan_for_order(order), fft_work);
  // The bass protection starts from this very spectrum; the frame limits
  // below overwrite `work`, so it is kept aside instead of made again.
  spectrum_kept_for_ = nullptr;
  if (bass_protection) {
    std::copy_n(work, n + 2, pass_spectrum.get());
    // The buffer's address is the token: process_spectrum() takes the kept spectrum only when
    // handed this same buffer, and clears the token after one use.
    spectrum_kept_for_ = work;
  }
  // Borrowed storage: move_band() uses the same buffer as scratch, so these magnitudes hold only
  // until the band work starts.
  float* mags = spread_magnitudes_.get();
  bin_magnitudes(mags, work, bins + 1, 0.0f);
  auto bin_at = [&](float hz) { return static_cast<int>(hz * nf / rate); };

  // Tonal peaks lower the threshold allowance around them (against
  // intermodulation of tones).
  if (controlled_distortion && imd_sensitivity > 0.0f) {
    float* ratio = peak_ratio.get();
    // The allowance may recover by 0.5 per 200 Hz. With n = 4096 at 48000 Hz, 200 Hz is about 17
    // bins, so the step is about 0.029 per bin.
    const float step = 0.5f / (200.0f * nf / rate);
    const int kb = std::max(2, bin_at(250.0f));
    const int h = std::min(2, kb / 5);
    std::fill_n(ratio, bins + 1, 0.0f);
    // The bounds keep the wide sum inside 0..bins. With kb = 21 and h = 2, a flat spectrum gives 5
    // / 38, about 0.13, while a lone tone gives far more; the floor of 1 in the divisor covers
    // silence.
    for (int k = kb; k <= bins - kb; ++k) {
      float wide = 0.0f, narrow = 0.0f;
      for (int j = k - kb; j <= k + kb; ++j) wide += mags[j];
      for (int j = k - h; j <= k + h; ++j) narrow += mags[j];
      ratio[k] = narrow / std::max(1.0f, wide - narrow);
    }
    for (int k = std::max(bins - kb, 0); k <= bins; ++k) ratio[k] = 0.0f;
    float largest = 0.0f;
    for (int k = bin_at(300.0f); k < 3000.0f * nf / rate && k <= bins; ++k) largest = std::max(largest, ratio[k]);
    // The downward pass uses this in place of the plain sensitivity, so its depth follows the
    // strongest tone between 300 and 3000 Hz, capped at a ratio of 2.
    const float peak = std::min(2.0f, largest) * imd_sensitivity;
    float carry = 1.0f;
    for (int k = 0; k <= bins; ++k) {
      // `v` may go down to -1 although 0 is the least stored: the carry then climbs from below
      // zero, and a strong tone holds the allowance at 0 over more bins.
      const float v = std::clamp(std::min(imd_threshold - imd_sensitivity * ratio[k], carry), -1.0f, 1.0f);
      threshold_gains[k] = std::max(v, 0.0f);
      carry = std::min(v + step, 1.0f);
    }
    for (int k = bins; k >= 0; --k) {
      const float v = std::clamp(std::min(imd_threshold - peak * ratio[k], carry), -1.0f, 1.0f);
      // The larger of the two passes counts, so a bin loses allowance only where both the upward
      // and the downward pass lower it. The factor stays within 0..1, which puts the gain between
      // 1 and 1 + the curve.
      threshold_gains[k] = 1.0f + threshold_curve[k] * std::max(v, threshold_gains[k]);
      carry = std::min(v + step, 1.0f);
    }
  }

  // Sparse highs (few strong tones) keep less of the high-band allowance.
  float sparse = 1.0f;
  if (protect_tones) {
    // With n = 4096 at 48000 Hz this is bin 128, that is 1500 Hz. The floor on the rate keeps k0
    // from passing the top bin.
    const int k0 = static_cast<int>(0.5f * 3000.0f * nf / std::max(rate, 3000.0f));
    const int span = bins - k0;
    if (span >= 1) {
      float peak = 0.0f;
      for (int k = k0; k < bins; ++k) peak = std::max(peak, mags[k]);
      int quiet = 0;
      float quiet_sum = 0.0f;
      for (int k = k0; k < bins; ++k) {
        if (mags[k] < peak / 16.0f) {
          ++quiet;
          quiet_sum += mags[k];
        }
      }
      if (quiet > 0 && peak > 0.0f) {
        // Either test can restore the allowance. The first goes from 0 to 1 as the loud bins grow
        // from 1/16 to 1/8 of the span: 180 loud bins of 1920 give 0.5. The second does so as the
        // quiet bins' mean grows from 1/64 to 1/32 of the peak.
        sparse = std::max(std::clamp(16.0f * (span - quiet) / span - 1.0f, 0.0f, 1.0f),
                          std::clamp(64.0f * quiet_sum / (quiet * peak) - 1.0f, 0.0f, 1.0f));
      }
    }
  }
  float share = 1.0f;
  if (only_loud_highs) {
    const int ka = std::min(static_cast<int>(0.5f * 4000.0f * nf / std::max(rate, 1.0f)), bins - 1);
    const int kb = std::min(static_cast<int>(0.5f * 5000.0f * nf / std::max(rate, 1.0f)), bins - 1);
    float low = 1.0f, high = 1.0f;
    for (int k = 0; k < ka; ++k) low += mags[k] * mags[k];
    for (int k = kb; k < bins; ++k) high += mags[k] * mags[k];
    // 0 while the highs' root energy is no more than the lows', 1 from twice as much; 150 against
    // 100 gives about 0.5. Both sums start at 1, so silence divides by 1 and gives 0.
    share = std::min(1.0f, std::max(0.0f, std::sqrt(high) - std::sqrt(low)) / std::sqrt(low));
  }

  // Harmonic masking of the bass ("bass shape").
  const bool harmonic = bass_shape_strength > 0.0f;
  if (harmonic) {
    float* mask = harmonic_mask.get();
    std::fill_n(mask, bins + 1, 0.0f);
    const int kh = std::min(bin_at(600.0f), n / 4 - 10);
    const float g = bass_shape_strength * nf / 4096.0f;
    const float c = nf * bass_shape_frequency / rate;
    const float base = n > 2048 ? 0.005f : 0.0001f;
    float e = 0.0f, previous = 0.0f;
    // One upward pass is enough: a bin j reaches down to 3j - 3 at the lowest, so from bin 1 on
    // `mask[k]` already has its last contribution when it is read.
    for (int k = 0; k <= bins; ++k) {
      const float m = mags[k];
      const int kk = std::max(k, 1);
      if (k < kh) clip_raise_harmonics(mask, bins, kk, m);
      // The hold's decay per bin, slower towards higher bins: with base 0.005, bin 1 takes the
      // floor of 0.707 and bin 8 gets about 0.718.
      const float p = std::max(std::pow(base, 0.5f / static_cast<float>(kk)), 0.70710677f);
      const float fade = c > 0.0f ? std::sqrt(std::clamp(2.0f - static_cast<float>(k) / c, 0.0f, 1.0f)) : 0.0f;
      const float hold = p * fade * e;
      // A raise needs both a harmonic below it and energy held from lower bins, since the smaller
      // of the two counts; the bin's own magnitude is the least it can get.
      masked_[k] = std::max(m, std::min(1.5f * mask[k], hold));
      e = std::max((previous + m) * g * 0.5f, hold);
      previous = m;
    }
  }

  float* limits = bin_limits.get();
  for (int k = 0; k <= bins; ++k) {
    // 1 up to about 1 kHz and 0 from about 2 kHz, so `sparse` acts on the upper bins only, while
    // `share` scales the band weight's effect everywhere.
    const float t = std::clamp(2.0f - (k + 1) * rate / (1000.0f * nf), 0.0f, 1.0f);
    const float x = (t + (1.0f - t) * sparse) * share;
    const float a = harmonic ? masked_[k] : mags[k];
    // The limit is written twice to line up with the interleaved real and imaginary parts. The
    // small addend keeps silent bins' limits above zero.
    limits[2 * k] = limits[2 * k + 1] = ((1.0f - x) + x * band_weights[k]) * threshold_gains[k] * a + 1e-8f;
  }
  fill_limit_gaps(n / 32, bins, 0.05f, 8, limits);

  // Both frame sizes' limits come from the clean copy alone: nothing of the
  // block's own processing reads them before the iterations.
  collect_frame_limits();
  // A task with 0 frames is off. Clearing both first keeps an earlier block's 1024-point task from
  // running again when this block sets only the short one.
  limits_tasks_[0].frames = limits_tasks_[1].frames = 0;
  if (order > 9) {
    set_frame_limits_task(0, kShortFrameOrder, 256, result.param_256, window_256.get(), frame_limits_256.get(),
                          band_weights_256.get(), threshold_gains_256.get(), neutral ? 2.0f : share, harmonic);
    if (order > 11 && !neutral) {
      set_frame_limits_task(1, kMediumFrameOrder, 1024, result.param_1024, window_1024.get(), frame_limits_1024.get(),
                            band_weights_1024.get(), threshold_gains_1024.get(), share, harmonic);
    }
    // Left to shares 2.. (share 1 takes the block thread's first band jobs).
    constexpr int kFirstLaterShare = 2;
    if (frame_limits_later && frame_pool_ != nullptr && frame_shares_ > kFirstLaterShare + 1) {
      for (FrameLimitsTask& task : limits_tasks_) {
        task.first_share = kFirstLaterShare;
        // Share numbers are offset by 2: with 6 shares and 21 frames the task covers shares 2 to
        // 5, four slices. A task without frames is skipped whatever its shares.
        task.shares = kFirstLaterShare + std::min(frame_shares_ - kFirstLaterShare, task.frames);
      }
      for (int s = kFirstLaterShare; s < frame_shares_; ++s) {
        side_jobs_[s].kind = SideJobKind::frame_limits;
        start_side_job(s);
      }
      // From here the frame limits and the shares' buffers belong to the side jobs until
      // collect_frame_limits() has waited for them.
      frame_limits_pending_ = true;
    } else {
      run_frame_limits();
    }
  }
  stored_results = result;
  return result;
}

// Does nothing when no work is pending, so it may be called freely. The kind is checked per slot
// because other side jobs use the same slots.
void ClipChannel::collect_frame_limits() {
  if (!frame_limits_pending_) return;
  frame_limits_pending_ = false;
  for (int s = 1; s < kMaxFrameShares; ++s) {
    if (side_jobs_[s].kind == SideJobKind::frame_limits) finish_side_job(s);
  }
}

void ClipChannel::build_frame_limits(float*, int frame_order, int a, int overlap, const float* window,
                                     float* frame_limits, const float* weights, const float* gains, float x,
                                     bool harmonic) {
  // The tasks are rewritten below, so jobs still reading them have to finish first. The frames are
  // cut from `clean_copy`, which analyse() fills.
  collect_frame_limits();
  limits_tasks_[1].frames = 0;
  set_frame_limits_task(0, frame_order, a, overlap, window, frame_limits, weights, gains, x, harmonic);
  run_frame_limits();
}

void ClipChannel::set_frame_limits_task(int index, int frame_order, int a, int overlap, const float* window,
                                        float* frame_limits, const float* weights, const float* gains, float x,
                                        bool harmonic) {
  FrameLimitsTask& task = limits_tasks_[index];
  task.frames = 0;
  const int n = size;
  // Leaves the task off when no whole frame fits the block or the frame is larger than a share's
  // buffers. The pointers stored below are not copied from, so their arrays have to outlive the
  // run.
  if (n < a || a > (1 << kMediumFrameOrder)) return;
  task.frame_order = frame_order;
  task.a = a;
  task.overlap = overlap;
  task.window = window;
  task.frame_limits = frame_limits;
  task.weights = weights;
  task.gains = gains;
  task.x = x;
  task.harmonic = harmonic;
  const int hop = a - overlap;
  // With n = 4096, a = 1024 and an overlap of 512: 3072 / 512 + 1 = 7 frames. An overlap of the
  // whole frame or more gives one frame instead of a division by zero.
  task.frames = hop > 0 ? std::min((n - a) / hop + 1, static_cast<int>(kMaxFrames)) : 1;
  task.first_share = 0;
  task.shares = std::min(frame_shares_, task.frames);
}

void ClipChannel::run_frame_limits() {
  const int shares = std::max(limits_tasks_[0].frames > 0 ? limits_tasks_[0].shares : 1,
                              limits_tasks_[1].frames > 0 ? limits_tasks_[1].shares : 1);
  // The shares run through run_frame_share(), as band jobs do.
  for (int s = 1; s < shares; ++s) side_jobs_[s].kind = SideJobKind::frame_limits;
  if (shares > 1) {
    frame_pool_->run_shares_from(frame_first_slot_, shares, frame_job_code_, [this] { run_frame_limits_share(0); });
  } else {
    run_frame_limits_share(0);
  }
  // Resets the slots so that a later collect_frame_limits() does not wait on jobs that this
  // blocking run has already ended.
  for (int s = 1; s < shares; ++s) side_jobs_[s].kind = SideJobKind::none;
}

void ClipChannel::run_frame_limits_share(int share) {
  for (const FrameLimitsTask& task : limits_tasks_) {
    if (task.frames > 0) build_frame_limits_slice(task, share);
  }
}

// Builds one share's run of frames. Shares run side by side without locks: each has its own
// buffers and writes only its own frames' rows of `frame_limits`.
void ClipChannel::build_frame_limits_slice(const FrameLimitsTask& task, int share) {
  if (share < task.first_share || share >= task.shares) return;
  const int n = size;
  const int a = task.a;
  const int overlap = task.overlap;
  const int bins = a / 2;
  const int hop = a - overlap;
  const float af = static_cast<float>(a);
  const int extra = a < n ? 1 : 0;
  // The frequency is a setting a file may hold at any value. Its bin counts
  // only up to the frame's top bin (the hold's fade is then 1 across every bin
  // the loop reaches); below zero the hold is off either way. The reach is
  // held at -1 or more: the fall after it writes from reach + 1 on.
  const int z = clamped_int(bass_shape_frequency * af / rate, -1, bins) + extra;
  // The width shrinks from 40 Hz towards 0 at 400 Hz and is at most the frequency itself: 100 Hz
  // gives 30 Hz.
  const float fade_width = std::min(40.0f * std::max(1.0f - 0.0025f * bass_shape_frequency, 0.0f), bass_shape_frequency);
  const int reach = std::min(bins, clamped_int((bass_shape_frequency + fade_width) * af / rate, -1 - extra, bins) + extra);
  const FftPlan* plan = plan_for_order(task.frame_order);
  const float* clean = clean_copy.get();
  const float* window = task.window;
  const float* weights = task.weights;
  const float* gains = task.gains;
  const float x = task.x;
  // The share's own buffers: a slot of the frame store, its FFT work buffer
  // (where the frame's spectrum is made) and its scratch.
  float* work = frame_store_.get() + static_cast<std::size_t>(share) * ((1 << kMediumFrameOrder) + kFrameSlack);
  float* spectrum = frame_share_work_[share].get();
  float* magnitudes = frame_share_scratch_[share].get();
  float* mask = magnitudes + (1 << kMediumFrameOrder) / 2 + 16;
  float* levels = mask + (1 << kMediumFrameOrder) / 2 + 16;
  const int slice = share - task.first_share, slices = task.shares - task.first_share;
  // The integer division covers each frame once: 21 frames in 4 slices split as 0-5, 5-10, 10-15
  // and 15-21, ends excluded.
  const int begin = slice * task.frames / slices;
  const int end = (slice + 1) * task.frames / slices;
  for (int f = begin; f < end; ++f) {
    const int t = f * hop;
    // The first frame rises unwindowed, the last one falls unwindowed (a
    // product by 1 is the sample itself).
    const bool rising = t != 0, falling = t != n - a;
    for (int j = 0; j < a; ++j) {
      const bool windowed = (rising && j < overlap) || (falling && j >= a - overlap);
      work[j] = clean[t + j] * (windowed ? window[j] : 1.0f);
    }
    fft_forward(work, spectrum, plan, nullptr);
    float* b = task.frame_limits + 2 * kFramePairs * f;
    bin_magnitudes(magnitudes, spectrum, bins + 1, 0.0f);
    for (int i = 0; i <= bins; ++i) {
      const float m = magnitudes[i];
      b[2 * i] = neutral ? m * x + 1e-8f : ((weights[i] - 1.0f) * x + 1.0f) * gains[i] * m + 1e-8f;
    }
    float v = 0.0f;
    for (int i = 0; i <= bins; ++i) {
      b[2 * i] = std::max(b[2 * i], v);
      // Each bin passes i / a of its limit to its neighbour, from nothing at bin 0 to half at the
      // top, so peaks spread further at high frequencies. The second loop does the same downwards
      // on the already raised values.
      v = static_cast<float>(i) / af * b[2 * i];
    }
    for (int i = bins; i >= 0; --i) {
      b[2 * i] = std::max(v, b[2 * i]);
      v = b[2 * i] * (static_cast<float>(i) / af);
    }
    for (int i = 0; i <= bins; ++i) b[2 * i + 1] = b[2 * i];
    if (task.harmonic) {
      std::fill_n(mask, bins + 1, 0.0f);
      float e = 0.0f, previous = 0.0f, last = 0.0f;
      for (int i = 0; i <= reach; ++i) {
        const float level = b[2 * i];
        const int ii = std::max(i, 1);
        clip_raise_harmonics(mask, bins, ii, level);
        const float p = std::pow(0.00005f, 0.5f / static_cast<float>(std::max(4 * i, 1)));
        const float hold = z > 0 ? p * std::clamp(2.0f - static_cast<float>(i) / static_cast<float>(z), 0.0f, 1.0f) * e : 0.0f;
        // Only half of the hold or mask counts here, unlike on the block grid. `level` was read
        // before this write, so the raise does not feed the harmonics or the hold of later bins.
        b[2 * i] = b[2 * i + 1] = std::max(0.5f * std::min(1.5f * mask[i], hold), level) + 1e-8f;
        e = std::max((previous + level) * bass_shape_strength, hold);
        previous = level;
        last = level;
      }
      // Up to seven bins past the reach get at least a halving share of the last unraised level:
      // 1/2, 1/4 and so on. With a reach of -1 the level is 0 and just the small addend is
      // written.
      for (int j = reach + 1; j <= std::min(reach + 7, bins); ++j) {
        last *= 0.5f;
        b[2 * j] = b[2 * j + 1] = std::max(b[2 * j], last) + 1e-8f;
      }
    }
    if (task.frame_order == 8) fill_limit_gaps(a / 32, bins, 0.1f, 2, b, levels);
    else fill_limit_gaps(a / 64, bins, 0.05f, 8, b, levels);
  }
}

}  // namespace orvalis
