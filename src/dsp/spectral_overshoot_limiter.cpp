#include "dsp/spectral_overshoot_limiter.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <initializer_list>

#if defined(__SSE2__)
#include <emmintrin.h>
#include <numbers>
#endif

#include "core/fft_plan_table.h"
#include "core/scratch_pool.h"

namespace orvalis {

namespace {

// Added to both magnitude sums so that a silent pair of bins neither divides by
// zero nor counts as louder than its reference.
constexpr float kMagnitudeGuard = 1e-9f;
// Gain floor 1 - kFloorSlopePerBin * k: the lowest bins may only be cut partly
// (bin 0 never, bin 10 at most to one half), from bin 20 on down to the reference.
constexpr double kFloorSlopePerBin = 0.05;
constexpr int kCrossfadeDivisor = 10;

constexpr int kMaxFrameSize = 1 << SpectralOvershootLimiter::kMaxFrameOrder;
constexpr int kMaxHalf = kMaxFrameSize / 2;

// ---------------------------------------------------------------------------
// Process-wide sine windows, one per frame order 1 .. 11. Each window starts on
// a 64-byte boundary so that the vector loops read whole cache lines.

constexpr int kWindowAlignFloats = 16;

constexpr int window_offset(int frame_order) {
  int offset = 0;
  for (int s = SpectralOvershootLimiter::kMinFrameOrder; s < frame_order; ++s) {
    offset += std::max(1 << s, kWindowAlignFloats);
  }
  return offset;
}

constexpr int kWindowTableFloats = window_offset(SpectralOvershootLimiter::kMaxFrameOrder + 1);

alignas(64) float sine_windows[kWindowTableFloats];

const float* sine_window(int frame_order) { return sine_windows + window_offset(frame_order); }

// w_n[j] = sin(pi j / n), formed as sqrt(0.5 + 0.5 sin(2 pi j / n - pi / 2)) in
// double precision: the square of the window is the raised cosine, so a window
// applied before and after the transform gives sin^2 and, one hop later, cos^2.
void build_sine_windows() {
  for (int s = SpectralOvershootLimiter::kMinFrameOrder; s <= SpectralOvershootLimiter::kMaxFrameOrder; ++s) {
    const int n = 1 << s;
    float* window = sine_windows + window_offset(s);
    for (int j = 0; j < n; ++j) {
      const double raised = 0.5 + 0.5 * std::sin(2.0 * std::numbers::pi * j / n - std::numbers::pi / 2.0);
      window[j] = static_cast<float>(std::sqrt(std::max(raised, 0.0)));
    }
  }
}

// ---------------------------------------------------------------------------
// Loops over frames and block ends: eight floats per step, scalar remainder.
// Every lane does the same single-precision operations in the same order as the
// remainder, so the result does not depend on where a vector step begins.

// dst[j] = src[j] * window[j]
void multiply_floats(float* __restrict dst, const float* __restrict src, const float* __restrict window, int n) {
  int j = 0;
#if defined(__SSE2__)
  for (; j + 8 <= n; j += 8) {
    _mm_storeu_ps(dst + j, _mm_mul_ps(_mm_loadu_ps(src + j), _mm_loadu_ps(window + j)));
    _mm_storeu_ps(dst + j + 4, _mm_mul_ps(_mm_loadu_ps(src + j + 4), _mm_loadu_ps(window + j + 4)));
  }
#endif
  for (; j < n; ++j) dst[j] = src[j] * window[j];
}

// dst[j] += src[j] * window[j]
void add_products(float* __restrict dst, const float* __restrict src, const float* __restrict window, int n) {
  int j = 0;
#if defined(__SSE2__)
  for (; j + 8 <= n; j += 8) {
    const __m128 a = _mm_mul_ps(_mm_loadu_ps(src + j), _mm_loadu_ps(window + j));
    const __m128 b = _mm_mul_ps(_mm_loadu_ps(src + j + 4), _mm_loadu_ps(window + j + 4));
    _mm_storeu_ps(dst + j, _mm_add_ps(_mm_loadu_ps(dst + j), a));
    _mm_storeu_ps(dst + j + 4, _mm_add_ps(_mm_loadu_ps(dst + j + 4), b));
  }
#endif
  for (; j < n; ++j) dst[j] = dst[j] + src[j] * window[j];
}

void copy_floats(float* __restrict dst, const float* __restrict src, int n) {
  std::memcpy(dst, src, static_cast<std::size_t>(n) * sizeof(float));
}

// dst[j] = signal[j] * (1 - ramp[j]) + dst[j] * ramp[j]. The scalar head runs
// until dst sits on 16 bytes, so the vector stores are aligned.
void crossfade_floats(float* __restrict dst, const float* __restrict signal, const float* __restrict ramp, int n) {
  int j = 0;
#if defined(__SSE2__)
  while (j < n && (reinterpret_cast<std::uintptr_t>(dst + j) & 15u) != 0) {
    dst[j] = signal[j] * (1.0f - ramp[j]) + dst[j] * ramp[j];
    ++j;
  }
  const __m128 one = _mm_set1_ps(1.0f);
  for (; j + 8 <= n; j += 8) {
    for (int v = 0; v < 8; v += 4) {
      const __m128 a = _mm_loadu_ps(ramp + j + v);
      const __m128 faded = _mm_mul_ps(_mm_loadu_ps(signal + j + v), _mm_sub_ps(one, a));
      _mm_store_ps(dst + j + v, _mm_add_ps(faded, _mm_mul_ps(_mm_load_ps(dst + j + v), a)));
    }
  }
#endif
  for (; j < n; ++j) dst[j] = signal[j] * (1.0f - ramp[j]) + dst[j] * ramp[j];
}

// a_i = i / m for i = 0 .. m - 1, accumulated as a sum of i steps of 1/m.
void build_ramp(float* ramp, int m) {
  const float step = 1.0f / static_cast<float>(m);
  float a = 0.0f;
  for (int i = 0; i < m; ++i) {
    ramp[i] = a;
    a += step;
  }
}

int crossfade_samples(int overlap, int block_length) {
  int m = overlap / kCrossfadeDivisor;
  if (m >= SpectralOvershootLimiter::kMaxCrossfadeSamples) m = SpectralOvershootLimiter::kMaxCrossfadeSamples;
  if (m <= 0) m = 1;
  // Only frame orders below 7 allow blocks shorter than the longest fade.
  return std::min(m, block_length);
}

// ---------------------------------------------------------------------------
// Per-bin limiting.

// The processor's reciprocal estimate (relative error at most 1.5 * 2^-12),
// refined by one Newton step so that a limited bin lands on its reference's
// magnitude to within a few units in the last place instead of 0.04 %.
#if defined(__SSE2__)
inline __m128 refined_reciprocal(__m128 x) {
  const __m128 estimate = _mm_rcp_ps(x);
  return _mm_mul_ps(estimate, _mm_sub_ps(_mm_set1_ps(2.0f), _mm_mul_ps(x, estimate)));
}

inline float refined_reciprocal(float x) {
  const float estimate = _mm_cvtss_f32(_mm_rcp_ss(_mm_set_ss(x)));
  return estimate * (2.0f - x * estimate);
}
#else
inline float refined_reciprocal(float x) { return 1.0f / x; }
#endif

inline float bin_magnitude(const float* bin) { return std::sqrt(bin[0] * bin[0] + bin[1] * bin[1]); }

// One bin of both channels; the same operations as one lane of the vector loop.
inline void limit_one_bin(const float* ref_left, const float* ref_right, float* left, float* right,
                          float gain_floor) {
  const float reference_sum = (bin_magnitude(ref_left) + kMagnitudeGuard) + bin_magnitude(ref_right);
  const float processed_sum = (bin_magnitude(left) + kMagnitudeGuard) + bin_magnitude(right);
  float gain = 1.0f;
  // Exactly 1 unless the processed pair is louder: an approximate ratio must not
  // touch a bin that already keeps to its reference.
  if (!(processed_sum <= reference_sum)) {
    const float ratio = reference_sum * refined_reciprocal(processed_sum);
    gain = ratio > gain_floor ? ratio : gain_floor;
    gain = gain < 1.0f ? gain : 1.0f;
  }
  left[0] *= gain;
  left[1] *= gain;
  right[0] *= gain;
  right[1] *= gain;
}

#if defined(__SSE2__)
// Magnitudes of four consecutive CCS bins starting at `bins`.
inline __m128 four_magnitudes(const float* bins) {
  const __m128 lo = _mm_loadu_ps(bins);
  const __m128 hi = _mm_loadu_ps(bins + 4);
  const __m128 re = _mm_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0));
  const __m128 im = _mm_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 3, 1));
  return _mm_sqrt_ps(_mm_add_ps(_mm_mul_ps(re, re), _mm_mul_ps(im, im)));
}

inline void scale_four_bins(float* bins, __m128 gain) {
  _mm_storeu_ps(bins, _mm_mul_ps(_mm_loadu_ps(bins), _mm_unpacklo_ps(gain, gain)));
  _mm_storeu_ps(bins + 4, _mm_mul_ps(_mm_loadu_ps(bins + 4), _mm_unpackhi_ps(gain, gain)));
}
#endif

}  // namespace

SpectralOvershootLimiter::SpectralOvershootLimiter(float* work_area, void* fft_work_buffer, int)
    : spectra_(make_aligned_array<float>(4 * static_cast<std::size_t>(kPlanarStride))),
      gain_floor_(make_aligned_array<float>(kMaxHalf)) {
  attach_buffers(work_area, fft_work_buffer);
  overlap_shift = 0;
  init_geometry();
  SpectralOvershootLimiter::reset();
  long_fades = 0;
  update_gain_floor();
}

void SpectralOvershootLimiter::reset() { limiting_on = 0; }

void SpectralOvershootLimiter::init_geometry() {
  order = kFrameOrder;
  size = 1 << kFrameOrder;
  size_mask = size - 1;
  half = size / 2;
  half_mask = half - 1;
  set_frame_geometry(0);
}

void SpectralOvershootLimiter::update_gain_floor() {
  if (gain_floor_half_ == half || half < 1 || half > kMaxHalf) return;
  for (int k = 0; k < half; ++k) gain_floor_[k] = static_cast<float>(1.0 - kFloorSlopePerBin * k);
  gain_floor_half_ = half;
}

void SpectralOvershootLimiter::limit_bins_to_reference(const float* reference_spectra, float* processed_spectra) {
  update_gain_floor();
  if (gain_floor_half_ != half) return;  // a geometry without a floor table is not limited

  const float* ref_left = reference_spectra;
  const float* ref_right = reference_spectra + kPlanarStride;
  float* left = processed_spectra;
  float* right = processed_spectra + kPlanarStride;
  const float* floors = gain_floor_.get();
  const int bins = half;

  int k = 0;
#if defined(__SSE2__)
  const __m128 guard = _mm_set1_ps(kMagnitudeGuard);
  const __m128 one = _mm_set1_ps(1.0f);
  for (; k + 4 <= bins; k += 4) {
    const __m128 reference_sum =
        _mm_add_ps(_mm_add_ps(four_magnitudes(ref_left + 2 * k), guard), four_magnitudes(ref_right + 2 * k));
    const __m128 processed_sum =
        _mm_add_ps(_mm_add_ps(four_magnitudes(left + 2 * k), guard), four_magnitudes(right + 2 * k));
    const __m128 ratio = _mm_mul_ps(reference_sum, refined_reciprocal(processed_sum));
    // max and min take their second operand when the first is NaN, as the scalar form does.
    const __m128 limited = _mm_min_ps(_mm_max_ps(ratio, _mm_loadu_ps(floors + k)), one);
    const __m128 keep = _mm_cmple_ps(processed_sum, reference_sum);
    const __m128 gain = _mm_or_ps(_mm_and_ps(keep, one), _mm_andnot_ps(keep, limited));
    scale_four_bins(left + 2 * k, gain);
    scale_four_bins(right + 2 * k, gain);
  }
#endif
  for (; k < bins; ++k) {
    limit_one_bin(ref_left + 2 * k, ref_right + 2 * k, left + 2 * k, right + 2 * k, floors[k]);
  }
}

void SpectralOvershootLimiter::process_frame(ScratchPool*, float*, float* frame, float* output,
                                             const float* reference_frame) {
  const int n = size;
  const FftPlan* plan = plan_for_order(order);
  const bool geometry_ok = order >= kMinFrameOrder && order <= kMaxFrameOrder && n == (1 << order) &&
                           half == n / 2 && plan != nullptr;
  if (!geometry_ok) {
    if (output != frame) {
      copy_floats(output, frame, n);
      copy_floats(output + kPlanarStride, frame + kPlanarStride, n);
    }
    return;
  }

  // The four spectra go to the limiter's own rows, so the frames stay as they
  // were (the reference is the caller's) and both blocks pass the same plan:
  // equal frames give bit-equal spectra and so a gain of exactly 1.
  float* processed = spectra_.get();
  float* reference = spectra_.get() + 2 * kPlanarStride;
  fft_forward(frame, processed, plan, fft_work);
  fft_forward(frame + kPlanarStride, processed + kPlanarStride, plan, fft_work);
  fft_forward(reference_frame, reference, plan, fft_work);
  fft_forward(reference_frame + kPlanarStride, reference + kPlanarStride, plan, fft_work);

  for (float* spectrum : {processed, processed + kPlanarStride, reference, reference + kPlanarStride}) {
    spectrum[n] = 0.0f;
    spectrum[n + 1] = 0.0f;
  }

  if (limiting_on) limit_bins_to_reference(reference, processed);

  fft_inverse(processed, output, plan, fft_work);
  fft_inverse(processed + kPlanarStride, output + kPlanarStride, plan, fft_work);
}

void SpectralOvershootLimiter::process(ScratchPool* pool, float* spectrum_scratch, const float* signal,
                                       const float* reference, int block_order, float* result, int* lead,
                                       int* tail, int, int, int overlap_in, int overlap_out) {
  if (stage_tables_stale) {
    stage_tables_stale = false;
    build_sine_windows();
  }
  update_gain_floor();

  if (block_order < 0 || block_order > kMaxBlockOrder) return;  // no block of that size exists
  const int block_length = 1 << block_order;
  const int n = size;
  const int h = half;

  const bool geometry_ok =
      order >= kMinFrameOrder && order <= kMaxFrameOrder && n == (1 << order) && h == n / 2 && block_order >= order;
  float* processed_frame = geometry_ok ? pool->claim_ss("process_block_clipped_1ch") : nullptr;
  float* reference_frame = geometry_ok ? pool->claim_ss("process_block_org_1ch") : nullptr;
  if (processed_frame == nullptr || reference_frame == nullptr) {
    // Nothing to limit with: the block keeps its processed samples.
    if (processed_frame) pool->release_ss(processed_frame);
    if (reference_frame) pool->release_ss(reference_frame);
    for (int c = 0; c < 2; ++c) copy_floats(result + c * kPlanarStride, signal + c * kPlanarStride, block_length);
    return;
  }

  // Frame positions. `lead` and `tail` may be one variable: both are read first.
  const int total = block_length - n;  // the last possible frame start
  int first = std::max(*lead, 0);
  int end = total - std::max(*tail, 0);
  const int span = end - first;
  const int pad = (h * ((h + span - 2) / h) - span) / 2;
  first -= pad;
  end += pad;
  if (first < 0) {
    end -= first;
    first = 0;
  }
  if (end > total) {
    first += total - end;
    end = total;
  }
  *lead = first;
  *tail = total - end;
  // A span shorter than nothing has no frame, even when it truncates to 0 hops.
  const int frame_count = (end < first || first < 0) ? 0 : (end - first) / h + 1;
  const int covered_end = frame_count > 0 ? first + (frame_count - 1) * h + n : 0;

  const float* window = sine_window(order);
  for (int i = 0; i < frame_count; ++i) {
    const int start = first + i * h;
    const bool first_frame = i == 0;
    const bool last_frame = i == frame_count - 1;
    for (int c = 0; c < 2; ++c) {
      const float* sig = signal + c * kPlanarStride + start;
      const float* ref = reference + c * kPlanarStride + start;
      float* p = processed_frame + c * kPlanarStride;
      float* o = reference_frame + c * kPlanarStride;
      if (first_frame) {
        copy_floats(p, sig, h);
        copy_floats(o, ref, h);
      } else {
        multiply_floats(p, sig, window, h);
        multiply_floats(o, ref, window, h);
      }
      if (last_frame) {
        copy_floats(p + h, sig + h, h);
        copy_floats(o + h, ref + h, h);
      } else {
        multiply_floats(p + h, sig + h, window + h, h);
        multiply_floats(o + h, ref + h, window + h, h);
      }
    }

    process_frame(pool, spectrum_scratch, processed_frame, processed_frame, reference_frame);

    for (int c = 0; c < 2; ++c) {
      const float* p = processed_frame + c * kPlanarStride;
      float* out = result + c * kPlanarStride + start;
      if (first_frame) {
        copy_floats(out, p, h);
      } else {
        add_products(out, p, window, h);
      }
      // The next frame adds its first half onto these.
      if (last_frame) {
        copy_floats(out + h, p + h, h);
      } else {
        multiply_floats(out + h, p + h, window + h, h);
      }
    }
  }

  // Samples that no frame covers keep the processed signal.
  const int left_out_head = frame_count > 0 ? first : block_length;
  const int left_out_tail_start = frame_count > 0 ? covered_end : block_length;
  for (int c = 0; c < 2; ++c) {
    copy_floats(result + c * kPlanarStride, signal + c * kPlanarStride, left_out_head);
    copy_floats(result + c * kPlanarStride + left_out_tail_start, signal + c * kPlanarStride + left_out_tail_start,
                block_length - left_out_tail_start);
  }

  // Block ends: the first and last samples are the processed signal, the limited
  // signal takes over within m samples.
  alignas(16) float ramp[kMaxCrossfadeSamples];
  alignas(16) float reversed_ramp[kMaxCrossfadeSamples];
  const int fade_in = crossfade_samples(overlap_in, block_length);
  build_ramp(ramp, fade_in);
  for (int c = 0; c < 2; ++c) crossfade_floats(result + c * kPlanarStride, signal + c * kPlanarStride, ramp, fade_in);

  const int fade_out = crossfade_samples(overlap_out, block_length);
  build_ramp(ramp, fade_out);
  for (int t = 0; t < fade_out; ++t) reversed_ramp[t] = ramp[fade_out - 1 - t];
  const int fade_out_start = block_length - fade_out;
  for (int c = 0; c < 2; ++c) {
    crossfade_floats(result + c * kPlanarStride + fade_out_start, signal + c * kPlanarStride + fade_out_start,
                     reversed_ramp, fade_out);
  }

  pool->release_ss(processed_frame);
  pool->release_ss(reference_frame);
}

}  // namespace orvalis
