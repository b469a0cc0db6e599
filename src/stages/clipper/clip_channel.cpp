#include "stages/clipper/clip_channel.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/fft_plan_table.h"
#include "core/setting_bounds.h"
#include "core/worker_pool.h"
#include "stages/clipper/clip_channel_kernels.h"
#include "stages/clipper/spectral_pass.h"

namespace orvalis {

namespace {

constexpr int kClipChannelShortFrame = 256;
constexpr int kClipChannelShortHop = 128;

// One half (a hop) of a short frame: the source as it is, or windowed.
void clip_channel_window_half(float* __restrict frame, const float* __restrict source,
                              const float* __restrict window, bool unwindowed) {
  if (unwindowed) {
    std::copy_n(source, kClipChannelShortHop, frame);
  } else {
    for (int i = 0; i < kClipChannelShortHop; ++i) frame[i] = source[i] * window[i];
  }
}

}  // namespace

ClipChannel::ClipChannel() {
  short_window = make_aligned_array<float>(kClipChannelShortFrame);
  frame_limits_256 = make_aligned_array<float>(static_cast<std::size_t>(kMaxFrames) * kFramePairs * 2);
  work_1 = make_aligned_array<float>(kWideFloats);
  aux_limits = make_aligned_array<float>(kMaxBlock / 2 + 4);
  peak_marks = make_aligned_array<std::uint8_t>(kMaxBlock / 2 + 4);
  peak_marks_kept_ = make_aligned_array<std::uint8_t>(kMaxBlock / 2 + 4);
  band_weights = make_aligned_array<float>(kMaxBlock / 2 + 4);
  threshold_gains = make_aligned_array<float>(kMaxBlock / 2 + 4);
  for (auto* band : {&bass_band, &low_mid_band, &mid_band, &full_residue, &residue_bass_wide}) {
    *band = make_aligned_array<float>(kBlockFloats);
  }
  residue_bass = make_aligned_array<float>(kWideFloats);
  upper_residue = make_aligned_array<float>(kWideFloats);
  for (auto* block : {&bass_envelope, &low_band_copy, &envelope_static, &envelope_dynamic}) {
    *block = make_aligned_array<float>(kBlockFloats);
  }
  segment_levels = make_aligned_array<float>(kMaxBassSegments);
  segment_energy = make_aligned_array<float>(kMaxBassSegments);
  group_excess = make_aligned_array<float>(kMaxBlock / 8);
  excess_ring = make_aligned_array<float>(kExcessRing);
  bass_rms_history = make_aligned_array<float>(kBassHistory);
  for (auto* curve : {&reference_level, &residue_level, &ratio_curve, &gain_curve, &clip_level}) {
    *curve = make_aligned_array<float>(kMaxSegments + 3);
  }
  spread_magnitudes_ = make_aligned_array<float>(kMaxBlock + 8);
  spread_kernel_ = make_aligned_array<float>(2 * 64 + 8);
  marked_peaks_ = make_aligned_array<std::int32_t>(kMaxBlock + 8);
  reflect_state_ = make_aligned_array<float>(4 * kMaxBlock);
  ratio_histogram_ = make_aligned_array<std::int32_t>(1025);
  gap_levels_ = make_aligned_array<float>(kMaxGapBands);
  frame_limits_1024 = make_aligned_array<float>(static_cast<std::size_t>(kMaxFrames) * kFramePairs * 2);
  window_256 = make_aligned_array<float>(256);
  window_1024 = make_aligned_array<float>(1024);
  input_copy = make_aligned_array<float>(kBlockFloats);
  clean_copy = make_aligned_array<float>(kBlockFloats);
  work_0 = make_aligned_array<float>(kWideFloats);
  bin_limits = make_aligned_array<float>(kMaxBlock + 8);
  band_weights_256 = make_aligned_array<float>(132);
  threshold_gains_256 = make_aligned_array<float>(132);
  band_weights_1024 = make_aligned_array<float>(516);
  threshold_gains_1024 = make_aligned_array<float>(516);
  peak_ratio = make_aligned_array<float>(kMaxBlock / 2 + 4);
  harmonic_mask = make_aligned_array<float>(kMaxBlock / 2 + 4);
  high_band = make_aligned_array<float>(kWideFloats);
  masked_ = make_aligned_array<float>(kMaxBlock / 2 + 4);
  saved_signal = make_aligned_array<float>(kBlockFloats);
  pass_spectrum = make_aligned_array<float>(kBlockFloats);
  low_result_ = make_aligned_array<float>(kBlockFloats);
  frame_store_ = make_aligned_array<float>(kFrameStoreFloats);
  frame_spectrum_ = make_aligned_array<float>((1 << kMediumFrameOrder) + kFrameSlack);
  for (AlignedArray<float>& work : frame_share_work_) work = make_aligned_array<float>(kBlockFloats);
  fit_spare_ = make_aligned_array<float>(kBlockFloats);
  fit_spectrum_ = make_aligned_array<float>(kBlockFloats);
  for (AlignedArray<float>& scratch : frame_share_scratch_) scratch = make_aligned_array<float>(kShareScratchFloats);
  reset_state(BufferState::fresh);
}

void ClipChannel::reset() { reset_state(BufferState::used); }

void ClipChannel::reset_state(BufferState buffers) {
  BlockStage::reset();
  std::fill_n(band_weights.get(), kMaxBlock / 2 + 4, 1.0f);
  std::fill_n(threshold_gains.get(), kMaxBlock / 2 + 4, 1.0f);
  std::fill_n(clip_level.get(), kMaxSegments + 3, 65536.0f);
  clear_buffer(reflect_state_.get(), 4 * kMaxBlock, buffers);
  spread_width_ = -1;
  spectrum_kept_for_ = nullptr;
  strict_mode = 1;
  audio_share = 1.0f;
  bass_strictness = 4;
  highs_strictness = 3;
  bass_level = 1.0f;
  bass_level_raised = 0.0f;
  asym_peaks[0] = asym_peaks[1] = 1.0f;
  std::fill_n(excess_holds, 4, 0.0f);
  clear_buffer(group_excess.get(), kMaxBlock / 8, buffers);
  clear_buffer(excess_ring.get(), kExcessRing, buffers);
  clear_buffer(bass_rms_history.get(), kBassHistory, buffers);
  excess_ring_pos = 0;
  history_pos = 0;
  std::fill_n(threshold_gains_256.get(), 132, 1.0f);
  std::fill_n(threshold_gains_1024.get(), 516, 1.0f);
  std::fill_n(band_weights_256.get(), 132, 1.0f);
  std::fill_n(band_weights_1024.get(), 516, 1.0f);
}

int ClipChannel::bin_of(float hz) const {
  if (hz < 0.0f) return half;
  // The band edges are settings: a frequency far above the block's top bin
  // acts as the top bin does for every caller.
  return clamped_int(hz * static_cast<float>(size) / rate, 0, kFarIndex);
}

bool ClipChannel::clip_spectrum(float* x, const float* limits, const float* aux, int m, float factor,
                                bool keep_dc) {
  return clip_spectrum(x, x, limits, aux, m, factor, keep_dc);
}

bool ClipChannel::clip_spectrum(const float* spectrum, float* x, const float* limits, const float* aux, int m,
                                float factor, bool keep_dc, float scale) {
  const float dc = spectrum[0];
  const int bins = m / 2;
  // A DC bin clipped and then put back counts as clipped: the answer may say
  // "changed" of an unchanged spectrum, never the other way round.
  bool changed = clip_bins_to_limits_into(spectrum, x, limits, bins + 1, factor, scale);
  if (keep_dc) x[0] = dc * scale;
  if (aux == nullptr) return changed;

  // Smoothed masking: bins that stand below the envelope of nearby marked
  // peaks are pulled towards their own share of that envelope.
  const float mf = static_cast<float>(m);
  // The width is a setting; every value outside 1..64 returns below.
  const int u = clamped_int(std::min(static_cast<float>(static_cast<int>(200.0f * mf / rate + 0.5f)), smooth_width), 0, 65);
  if (u < 1 || u > 64) return changed;
  const int step = std::max(u / 2, 1);
  const int lo150 = std::max(static_cast<int>(150.0f * mf / rate), u);
  const int lo350 = std::max(static_cast<int>(350.0f * mf / rate), u);
  const int hi3500 = std::min(static_cast<int>(3500.0f * mf / rate), bins - u - step);
  const int hi4500 = std::min(static_cast<int>(4500.0f * mf / rate), bins - u - step);
  if (u != spread_width_) {
    spread_width_ = u;
    for (int j = 0; j <= 2 * u; ++j) {
      const float t = std::min(static_cast<float>(u + 1 - std::abs(j - u)) * 1.25f / static_cast<float>(u), 1.0f);
      spread_kernel_[j] = std::sin(t * 1.57f);
    }
  }
  float* mags = spread_magnitudes_.get();
  const int count = std::min(u + hi4500, bins + 1);
  if (scale == 1.0f) {
    bin_magnitudes(mags, x, count, 1e-8f);
  } else {
    // The masking compares the clipped bins as they were before the scale:
    // |x * scale| / scale is exactly |x| (a power of two, whose square is a
    // power of four under the root).
    bin_magnitudes(mags, x, count, 0.0f);
    const float unscale = 1.0f / scale;
    for (int k = 0; k < count; ++k) mags[k] = mags[k] * unscale + 1e-8f;
  }
  mags[std::max(count, 0)] = 0.0f;
  // The marked peaks below count, in order: each window below visits its
  // marked bins alone, in the order a walk over all its bins meets them.
  std::int32_t* marked = marked_peaks_.get();
  int marked_count = 0;
  for (int j = 0; j < count; ++j) {
    marked[marked_count] = j;
    marked_count += peak_marks[j] != 0 ? 1 : 0;
  }
  int first_marked = 0;

  // The shares of the way from one window's values to the next: the same
  // division at every phase, made once per call.
  float phase_share[32];
  for (int p = 0; p < step; ++p) phase_share[p] = static_cast<float>(p + 1) / static_cast<float>(step);
  float d_last = 0.0f, r_last = 1.0f, d_next = 0.0f, r_next = 1.0f;
  int phase = 0;
  for (int k = lo150; k < hi4500; ++k) {
    if (phase == 0) {
      float ramp = 1.0f;
      if (k < lo350 && lo350 > lo150) {
        ramp = static_cast<float>(k - lo150 + step) / static_cast<float>(lo350 - lo150);
      } else if (k > hi3500 && hi4500 > hi3500) {
        ramp = static_cast<float>(hi4500 - step - k + 1) / static_cast<float>(hi4500 - hi3500);
      }
      d_last = d_next;
      r_last = r_next;
      float best_d = 0.0f, best_a = -1.0f, ratio = 1.0f;
      bool any = false;
      const int window_first = k + step - u - 1, window_last = k + step + u - 2;
      while (first_marked < marked_count && marked[first_marked] < window_first) ++first_marked;
      for (int p = first_marked; p < marked_count && marked[p] <= window_last; ++p) {
        const int j = marked[p];
        const float q = ramp * spread_kernel_[j - k - step + u + 1];
        const float dv = q * (aux[j] - mags[j]);
        if (!any || dv > best_d) best_d = dv;
        if (q * aux[j] > best_a) {
          best_a = q * aux[j];
          ratio = mags[j] / aux[j];
        }
        any = true;
      }
      d_next = any ? best_d : 0.0f;
      r_next = any ? ratio : 1.0f;
    }
    const float t = phase_share[phase];
    const float d = d_last + (d_next - d_last) * t;
    const float r = r_last + (r_next - r_last) * t;
    phase = (phase + 1) % step;
    const float a = aux[k];
    const float mk = mags[k];
    if (r * a < mk) {
      const float excess = std::clamp(a * (1.0f - r), 0.0f, std::max(d, 0.0f));
      const float g = std::min((a - excess) / mk, 1.0f);
      x[2 * k] *= g;
      x[2 * k + 1] *= g;
      changed |= g != 1.0f;
    }
  }
  return changed;
}

namespace {

// One sample of the hard clip whose later passes fold the excess back.
inline float clip_channel_fold(float x, float hi, float lo, int pass, float progress, float& state) {
  const float v = std::max(lo, std::min(hi, x));
  if (pass <= 1) {
    state = std::fabs(x - v);
    return v;
  }
  const float r = std::min(0.5f + progress, 0.875f);
  const float e = x - v;
  const float share = std::min(std::fabs(e) / (state + 1.0f), r);
  float z = (1.0f / (1.0f - share) - 1.0f) * e;
  z = std::clamp(z, -std::fabs(v), std::fabs(v));
  state = std::fabs(e + z);
  return v - z;
}

inline float clip_channel_reflect(float x, float limit, float floor) {
  float y = std::min(x, std::max(2.0f * limit - x, floor));
  return std::max(y, std::min(-2.0f * limit - y, -floor));
}

// The reflecting clip of R * groups samples against scale * w and floor * w.
template <int R>
inline void clip_channel_reflect_loop(float* __restrict x, const float* __restrict w, int groups, float scale,
                                      float floor) {
  map_over_window<R>(x, w, groups,
                     [scale, floor](float v, float wj, int) { return clip_channel_reflect(v, scale * wj, floor * wj); });
}

// The folding hard clip of R * groups samples against [lo w, hi w]; the
// first pass is apart so that the loops carry no test of the pass.
template <int R>
inline void clip_channel_fold_loop(float* __restrict x, const float* __restrict w, float* __restrict state,
                                   int groups, float hi, float lo, int pass, float progress) {
  if (pass <= 1) {
    map_over_window<R>(x, w, groups, [&](float v, float wj, int k) {
      return clip_channel_fold(v, hi * wj, lo * wj, 1, progress, state[k]);
    });
  } else {
    map_over_window<R>(x, w, groups, [&](float v, float wj, int k) {
      return clip_channel_fold(v, hi * wj, lo * wj, pass, progress, state[k]);
    });
  }
}

#if defined(__x86_64__) && defined(__GNUC__)
// The same loops built for AVX (alone, no FMA) where the processor has it:
// the compiler vectorises them eight samples wide instead of four, each
// sample through the same operations, so the same bits.
template <int R>
__attribute__((target("avx"))) void clip_channel_reflect_avx(float* __restrict x, const float* __restrict w,
                                                             int groups, float scale, float floor) {
  clip_channel_reflect_loop<R>(x, w, groups, scale, floor);
}

template <int R>
__attribute__((target("avx"))) void clip_channel_fold_avx(float* __restrict x, const float* __restrict w,
                                                          float* __restrict state, int groups, float hi, float lo,
                                                          int pass, float progress) {
  clip_channel_fold_loop<R>(x, w, state, groups, hi, lo, pass, progress);
}

bool clip_channel_has_avx() { return __builtin_cpu_supports("avx"); }
#endif

template <int R>
void clip_channel_reflect_block(float* x, const float* w, int groups, float scale, float floor) {
#if defined(__x86_64__) && defined(__GNUC__)
  if (clip_channel_has_avx()) {
    clip_channel_reflect_avx<R>(x, w, groups, scale, floor);
    return;
  }
#endif
  clip_channel_reflect_loop<R>(x, w, groups, scale, floor);
}

template <int R>
void clip_channel_fold_block(float* x, const float* w, float* state, int groups, float hi, float lo, int pass,
                             float progress) {
#if defined(__x86_64__) && defined(__GNUC__)
  if (clip_channel_has_avx()) {
    clip_channel_fold_avx<R>(x, w, state, groups, hi, lo, pass, progress);
    return;
  }
#endif
  clip_channel_fold_loop<R>(x, w, state, groups, hi, lo, pass, progress);
}

}  // namespace

void ClipChannel::clip_asymmetric(float* x, const float* w, float scale, float floor, int pass, bool force,
                                  float progress, bool mean_mode) {
  const int n = size;
  const float p = positive_limit, q = negative_limit;
  if (mean_mode) {
    float total = 0.0f, window_sum = 0.0f;
    for (int i = 0; i < n; ++i) {
      total += x[i];
      window_sum += w[i];
    }
    float g = 1.0f;
    if (total > scale * p * window_sum) g = scale * p * window_sum / total;
    else if (total < -scale * q * window_sum) g = -scale * q * window_sum / total;
    if (g != 1.0f) {
      for (int i = 0; i < n; ++i) x[i] *= g;
    }
    return;
  }
  if (!strict_mode && !force && p == 1.0f && q == 1.0f) {
    clip_channel_reflect_block<1>(x, w, n, scale, floor);
    return;
  }
  clip_channel_fold_block<1>(x, w, reflect_state_.get(), n, scale * p, -scale * q, pass, progress);
}

void ClipChannel::clip_asymmetric_x4(float* x, const float* w, float scale, float floor, int pass, bool force,
                                     float progress, int part) {
  // Halves of a block at four times the rate hold whole groups of four.
  const int groups = size;
  const int first = part == 2 ? groups / 2 : 0;
  const int last = part == 1 ? groups / 2 : groups;
  const float p = positive_limit, q = negative_limit;
  float* samples = x + 4 * first;
  const float* window = w + first;
  if (!strict_mode && !force && p == 1.0f && q == 1.0f) {
    clip_channel_reflect_block<4>(samples, window, last - first, scale, floor);
    return;
  }
  clip_channel_fold_block<4>(samples, window, reflect_state_.get() + 4 * first, last - first, scale * p, -scale * q,
                             pass, progress);
}

std::uint8_t ClipChannel::apply_band_mask(float* x, float a, float b, float c, float d) const {
  return apply_band_mask(x, x, a, b, c, d);
}

std::uint8_t ClipChannel::apply_band_mask(const float* spectrum, float* out, float a, float b, float c, float d,
                                          float scale) const {
  const int ba = bin_of(a), bb = bin_of(b);
  const int top = half;
  // An open top (both upper edges negative) passes everything up to and
  // including the Nyquist bin: otherwise an open-ended band would lose that
  // bin, and bands split with it would no longer add up to the block.
  const bool open_top = c < 0.0f && d < 0.0f;
  const int bc = open_top ? top + 1 : bin_of(c), bd = open_top ? top + 1 : bin_of(d);
  const bool scaled = scale != 1.0f;
  // Passed bins: copied, or scaled where a scale rides on the weights (each
  // bin reads only itself, so `out` may be `spectrum`).
  auto pass = [spectrum, out, scaled, scale](int from, int to) {
    if (scaled) {
      for (int i = 2 * from; i < 2 * to; ++i) out[i] = spectrum[i] * scale;
    } else if (out != spectrum) {
      std::copy(spectrum + 2 * from, spectrum + 2 * to, out + 2 * from);
    }
  };
  if (out != spectrum || scaled) {
    // Edges in order make five stretches, each bin written once: cleared,
    // rising, passed, falling, cleared. Any other edges take the passes below
    // on a copy.
    if (ba <= bb && bb <= bc && bc <= bd) {
      const int end = top + 1;
      const int e0 = std::min(ba, end), e1 = std::min(bb, end), e2 = std::min(bc, end), e3 = std::min(bd, end);
      for (int k = 0; k < e0; ++k) out[2 * k] = out[2 * k + 1] = 0.0f;
      if (ba == 0 && bb == 1) {
        pass(e0, e1);
      } else {
        const float step = 1.0f / static_cast<float>(bb - ba + 1);
        for (int k = e0; k < e1; ++k) {
          const float g = static_cast<float>(k - ba) * step * scale;
          out[2 * k] = spectrum[2 * k] * g;
          out[2 * k + 1] = spectrum[2 * k + 1] * g;
        }
      }
      pass(e1, e2);
      const float fall = 1.0f / static_cast<float>(bd - bc + 1);
      for (int k = e2; k < e3; ++k) {
        const float g = (1.0f - static_cast<float>(k - bc) * fall) * scale;
        out[2 * k] = spectrum[2 * k] * g;
        out[2 * k + 1] = spectrum[2 * k + 1] * g;
      }
      for (int k = e3; k < end; ++k) out[2 * k] = out[2 * k + 1] = 0.0f;
      return (bb == 0 && bd == 1) ? 1 : 0;
    }
    pass(0, top + 1);
  }
  float* x = out;
  for (int k = 0; k < std::min(ba, top + 1); ++k) x[2 * k] = x[2 * k + 1] = 0.0f;
  if (!(ba == 0 && bb == 1)) {
    const float step = 1.0f / static_cast<float>(bb - ba + 1);
    for (int k = ba; k < std::min(bb, top + 1); ++k) {
      const float g = static_cast<float>(k - ba) * step;
      x[2 * k] *= g;
      x[2 * k + 1] *= g;
    }
  }
  const float fall = 1.0f / static_cast<float>(bd - bc + 1);
  for (int k = bc; k < std::min(bd, top + 1); ++k) {
    const float g = 1.0f - static_cast<float>(k - bc) * fall;
    x[2 * k] *= g;
    x[2 * k + 1] *= g;
  }
  for (int k = std::max(bd, 0); k <= top; ++k) x[2 * k] = x[2 * k + 1] = 0.0f;
  return (bb == 0 && bd == 1) ? 1 : 0;
}

void ClipChannel::compute_frame_limits(float* scratch, const float* y) {
  const int frames = size / kClipChannelShortHop - 1;
  const FftPlan* plan = plan_for_order(kShortFrameOrder);
  for (int h = 0; h < frames; ++h) {
    const float* src = y + kClipChannelShortHop * h;
    // The first frame rises and the last one falls unwindowed.
    clip_channel_window_half(scratch, src, short_window.get(), h == 0);
    clip_channel_window_half(scratch + kClipChannelShortHop, src + kClipChannelShortHop,
                             short_window.get() + kClipChannelShortHop, h == frames - 1);
    float* spectrum = static_cast<float*>(fft_work);
    fft_forward(scratch, spectrum, plan, nullptr);
    float* limits = frame_limits_256.get() + 2 * kFramePairs * h;
    float* magnitudes = spread_magnitudes_.get();
    bin_magnitudes(magnitudes, spectrum, kClipChannelShortFrame / 2 + 1, 1e-8f);
    for (int k = 0; k <= kClipChannelShortFrame / 2; ++k) limits[2 * k] = limits[2 * k + 1] = magnitudes[k];
  }
}

namespace {

// One 256/128 pass: every frame of `source` clipped against its limits with
// `factor`, overlap-added into `target`.
void clip_channel_short_pass(ClipChannel& core, float* scratch, const float* source, float* target, float factor) {
  const int n = core.size;
  const int frames = n / kClipChannelShortHop - 1;
  const FftPlan* plan = plan_for_order(ClipChannel::kShortFrameOrder);
  const float* window = core.short_window.get();
  std::fill_n(target, n, 0.0f);
  for (int h = 0; h < frames; ++h) {
    const float* src = source + kClipChannelShortHop * h;
    auto weight = [&](int i) {
      const bool edge = (i < kClipChannelShortHop && h == 0) || (i >= kClipChannelShortHop && h == frames - 1);
      return edge ? 1.0f : window[i];
    };
    for (int i = 0; i < kClipChannelShortFrame; ++i) scratch[i] = src[i] * weight(i);
    const float* limits = core.frame_limits_256.get() + 2 * ClipChannel::kFramePairs * h;
    spectral_pass(scratch, static_cast<float*>(core.fft_work), plan, [&](float* bins, float scale) {
      core.clip_spectrum(bins, bins, limits, nullptr, kClipChannelShortFrame, factor, true, scale);
      // The DC value is kept by the clip, then held to twice its limit (both scaled alike).
      const float dc_limit = 2.0f * std::fabs(limits[0]) * scale;
      bins[0] = std::clamp(bins[0], -dc_limit, dc_limit);
    });
    float* dst = target + kClipChannelShortHop * h;
    for (int i = 0; i < kClipChannelShortFrame; ++i) dst[i] += scratch[i] * weight(i);
  }
}

}  // namespace

void ClipChannel::short_window_clip(float* scratch, float m, float f, float* x, const float* y, bool new_limits) {
  const int n = size;
  if (n < kClipChannelShortFrame) return;
  if (new_limits) compute_frame_limits(scratch, y);
  float* wide = work_1.get();
  clip_channel_short_pass(*this, scratch, x, wide, 1.0f);
  const FftPlan* plan = plan_for_order(order);
  // Both spectra out of place: the reference's in the magnitudes' buffer,
  // which nothing reads between the frame limits and the next short pass.
  float* reference = spread_magnitudes_.get();
  fft_forward(y, reference, plan, nullptr);
  float* spectrum = static_cast<float*>(fft_work);
  fft_forward(wide, spectrum, plan, nullptr);
  hold_bins_to_reference(spectrum, reference, half + 1, m);
  scale_spectrum(spectrum, n + 2, fft_inverse_scale(plan));
  fft_inverse_unscaled_overwriting(spectrum, wide, plan);
  clip_channel_short_pass(*this, scratch, wide, x, f);
}

void ClipChannel::set_frame_shares(WorkerPool* pool, int first_slot, int shares, std::int32_t job_code) {
  // Every share needs a worker slot of its own: shares without one are dropped.
  const int room = pool != nullptr && first_slot >= 1 ? WorkerPool::kWorkerCount - first_slot + 2 : 1;
  frame_shares_ = std::clamp(std::min(shares, room), 1, kMaxFrameShares);
  frame_pool_ = frame_shares_ > 1 ? pool : nullptr;
  frame_first_slot_ = first_slot;
  frame_job_code_ = job_code;
}

void ClipChannel::run_sub_analysis(float*, int frame_order, int overlap, const float* source, float* target,
                                   float gain, const float* window, const float* frame_limits) {
  const int n = size;
  const int frame = 1 << frame_order;
  const int hop = frame - overlap;
  if (frame > n || hop <= 0 || frame > (1 << kMediumFrameOrder)) return;
  const FftPlan* plan = plan_for_order(frame_order);
  const int frames = (n - frame) / hop + 1;
  // The frame's three stretches: the rising overlap (windowed except in the
  // first frame), the middle and the falling overlap (windowed except in the
  // last frame). An unwindowed stretch is copied, which equals a product by 1.
  const int tail = frame - overlap;
  const int falling = std::max(tail, overlap);
  float* buffer = frame_store_.get();
  float* spectrum = frame_spectrum_.get();
  void* work = frame_share_work_[0].get();
  // Frame after frame on this thread: most frames need no inverse (below), so
  // a frame costs less than handing it to a worker and back.
  for (int f = 0; f < frames; ++f) {
    const int t = f * hop;
    const bool first = t == 0;
    const bool last = t + hop + frame > n;
    // The middle and the falling overlap go the same way in and out.
    auto middle_and_fall = [&](float* to, const float* from) {
      if (tail > overlap) std::copy(from + overlap, from + tail, to + overlap);
      if (last) {
        std::copy(from + falling, from + frame, to + falling);
      } else {
        window_into(to + falling, from + falling, window + falling, frame - falling);
      }
    };
    const float* src = source + t;
    if (first) {
      std::copy(src, src + overlap, buffer);
    } else {
      window_into(buffer, src, window, overlap);
    }
    middle_and_fall(buffer, src);
    // Out of place both ways: the spectrum in its own buffer, the clipped
    // samples back in the frame buffer. The clip carries the inverse's 1/N.
    fft_forward(buffer, spectrum, plan, work);
    // A frame whose every bin stands within its limit is its own clip: its
    // samples stay as they are, where the round trip would only add rounding.
    // Most frames of most blocks are such frames.
    if (clip_spectrum(spectrum, spectrum, frame_limits + 2 * kFramePairs * f, nullptr, frame, gain, false,
                      fft_inverse_scale(plan))) {
      fft_inverse_unscaled_overwriting(spectrum, buffer, plan);
    }
    // The overlap-add.
    float* dst = target + t;
    if (first) {
      std::copy(buffer, buffer + overlap, dst);
    } else {
      add_windowed(dst, buffer, window, overlap);
    }
    middle_and_fall(dst, buffer);
  }
}

void ClipChannel::start_side_job(int share) {
  SideJob& job = side_jobs_[share];
  job.posted = frame_pool_ != nullptr && share >= 1 && share < frame_shares_;
  if (job.posted) {
    frame_pool_->post(frame_first_slot_ + share - 1, frame_job_code_);
  } else {
    run_side_job(share);
  }
}

void ClipChannel::finish_side_job(int share) {
  SideJob& job = side_jobs_[share];
  if (job.posted) frame_pool_->wait_done(frame_first_slot_ + share - 1);
  job.posted = false;
  job.kind = SideJobKind::none;
}

void ClipChannel::run_side_job(int share) {
  const SideJob& job = side_jobs_[share];
  void* work = frame_share_work_[share].get();
  if (job.kind == SideJobKind::band_pass) {
    band_pass_spectrum(job.source, job.out, job.a, job.b, job.c, job.d, work);
  } else if (job.kind == SideJobKind::fit_level) {
    fit_band_level(job.source, job.out, job.c, job.d, job.envelope, work, job.other);
  } else if (job.kind == SideJobKind::frame_limits) {
    run_frame_limits_share(share);
  } else if (job.kind == SideJobKind::mask_band) {
    const FftPlan* plan = plan_for_order(order);
    float* spectrum = static_cast<float*>(work);
    const float* from = job.out;
    if (!job.spectrum_in) {
      fft_forward(job.out, spectrum, plan, nullptr);
      from = spectrum;
    }
    apply_band_mask(from, spectrum, job.a, job.b, job.c, job.d, fft_inverse_scale(plan));
    fft_inverse_unscaled_overwriting(spectrum, job.out, plan);
  } else if (job.kind == SideJobKind::regroup) {
    regroup_at_strict_crossover(job.out, job.envelope, work);
  } else if (job.kind == SideJobKind::low_band) {
    split_low_band(job.source, job.a, work);
  } else if (job.kind == SideJobKind::gap_low_run) {
    // The helper's scratch: a buffer of its own that its runs leave unused.
    GapLowRun& run = gap_low_run_;
    run.result = gap_helper->run_sub_analyses(*this, gap_helper->saved_signal.get(), false, run.d256, run.d1024, 3,
                                              0, run.sub_iterations, run.mix);
  } else if (job.kind == SideJobKind::residue_gain) {
    compute_energy_ratio_gain(upper_residue.get(), full_residue.get());
  }
}

void ClipChannel::run_frame_share(int share) {
  if (share < 0 || share >= kMaxFrameShares) return;
  if (side_jobs_[share].kind != SideJobKind::none) run_side_job(share);
}

}  // namespace orvalis
