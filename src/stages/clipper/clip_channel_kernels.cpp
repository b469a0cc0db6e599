#include "stages/clipper/clip_channel_kernels.h"

#include <emmintrin.h>
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define ORVALIS_CLIP_KERNELS_AVX 1
#endif

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace orvalis {

namespace {

// One bin of the plain loops; the vector loops below repeat it lane by lane.
// Returns whether the bin took a gain of its own (it stood above its limit).
inline bool clip_one_bin(float* bin, float limit, float scale) {
  const float magnitude = std::sqrt(bin[0] * bin[0] + bin[1] * bin[1]);
  // A bin of zero magnitude or within its limit keeps its value (its gain
  // would be exactly 1), times the scale.
  const bool keep = magnitude <= 0.0f || magnitude <= limit;
  if (keep && scale == 1.0f) return false;
  const float g = (keep ? 1.0f : std::min(limit / magnitude, 1.0f)) * scale;
  bin[0] *= g;
  bin[1] *= g;
  return !keep;
}

// Re and im of four bins (eight floats from p) in two vectors.
inline void load_bins(const float* p, __m128& re, __m128& im) {
  const __m128 a = _mm_loadu_ps(p);
  const __m128 b = _mm_loadu_ps(p + 4);
  re = _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
  im = _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
}

inline __m128 bin_magnitude4(__m128 re, __m128 im) {
  return _mm_sqrt_ps(_mm_add_ps(_mm_mul_ps(re, re), _mm_mul_ps(im, im)));
}

}  // namespace

bool clip_bins_to_limits_plain(float* spectrum, const float* limits, int bins, float factor, float scale) {
  bool clipped = false;
  for (int k = 0; k < bins; ++k) {
    clipped |= clip_one_bin(spectrum + 2 * k, factor == 1.0f ? limits[2 * k] : factor * limits[2 * k], scale);
  }
  return clipped;
}

namespace {

#if defined(ORVALIS_CLIP_KERNELS_AVX)
// The loop below eight bins at a time in the lanes of AVX, where the processor
// has it: the same operations lane by lane in the same order, so the same
// bits (the in-lane shuffles order the bins of a step 0 1 4 5 2 3 6 7, the
// limits and the gains alike). Built for AVX alone (no FMA). Returns the bins
// done, a multiple of eight; sets `clipped` where one of them took a gain.
template <bool Apart, bool Scaled>
__attribute__((target("avx"))) int clip_bins_avx(const float* source, float* out, const float* limits, int bins,
                                                 float factor, float by, bool& clipped) {
  const __m256 zero = _mm256_setzero_ps();
  const __m256 one = _mm256_set1_ps(1.0f);
  const __m256 scale = _mm256_set1_ps(factor);
  const __m256 scale_out = _mm256_set1_ps(by);
  const bool scaled = factor != 1.0f;
  int k = 0;
  for (; k + 8 <= bins; k += 8) {
    const float* p = source + 2 * k;
    float* q = out + 2 * k;
    const __m256 a = _mm256_loadu_ps(p);
    const __m256 b = _mm256_loadu_ps(p + 8);
    if (Apart && !Scaled) {
      _mm256_storeu_ps(q, a);
      _mm256_storeu_ps(q + 8, b);
    }
    // Eight bins that keep their value, stored as the loop's form wants them
    // (a lambda would not be built for AVX).
    const __m256 kept_a = Scaled ? _mm256_mul_ps(a, scale_out) : a;
    const __m256 kept_b = Scaled ? _mm256_mul_ps(b, scale_out) : b;
    const __m256 re = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
    const __m256 im = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
    __m256 limit = _mm256_shuffle_ps(_mm256_loadu_ps(limits + 2 * k), _mm256_loadu_ps(limits + 2 * k + 8),
                                     _MM_SHUFFLE(2, 0, 2, 0));
    if (scaled) limit = _mm256_mul_ps(scale, limit);
    const __m256 square = _mm256_add_ps(_mm256_mul_ps(re, re), _mm256_mul_ps(im, im));
    const __m256 within = _mm256_and_ps(_mm256_cmp_ps(limit, zero, _CMP_GT_OQ),
                                        _mm256_cmp_ps(square, _mm256_mul_ps(limit, limit), _CMP_LT_OQ));
    if (_mm256_movemask_ps(within) == 0xFF) {
      if (Scaled) {
        _mm256_storeu_ps(q, kept_a);
        _mm256_storeu_ps(q + 8, kept_b);
      }
      continue;
    }
    const __m256 magnitude = _mm256_sqrt_ps(square);
    const __m256 keep =
        _mm256_or_ps(_mm256_cmp_ps(magnitude, zero, _CMP_LE_OQ), _mm256_cmp_ps(magnitude, limit, _CMP_LE_OQ));
    if (_mm256_movemask_ps(keep) == 0xFF) {
      if (Scaled) {
        _mm256_storeu_ps(q, kept_a);
        _mm256_storeu_ps(q + 8, kept_b);
      }
      continue;
    }
    clipped = true;
    // _mm_min_ps(one, x) gives x where x is NaN, as the plain loop's std::min does.
    const __m256 g = _mm256_min_ps(one, _mm256_div_ps(limit, magnitude));
    __m256 gain = _mm256_or_ps(_mm256_and_ps(keep, one), _mm256_andnot_ps(keep, g));
    if (Scaled) gain = _mm256_mul_ps(gain, scale_out);
    _mm256_storeu_ps(q, _mm256_mul_ps(a, _mm256_unpacklo_ps(gain, gain)));
    _mm256_storeu_ps(q + 8, _mm256_mul_ps(b, _mm256_unpackhi_ps(gain, gain)));
  }
  return k;
}
#endif

// The vector loop of clip_bins_to_limits from `source` into `out`; `Apart`:
// the two differ, so bins that keep their value are stored as they are.
// `Scaled`: every bin is stored times `by`, those that keep their value too.
// Returns whether a bin took a gain.
template <bool Apart, bool Scaled>
bool clip_bins_vector(const float* source, float* out, const float* limits, int bins, float factor, float by) {
  const __m128 zero = _mm_setzero_ps();
  const __m128 one = _mm_set1_ps(1.0f);
  const __m128 scale = _mm_set1_ps(factor);
  const __m128 scale_out = _mm_set1_ps(by);
  const bool scaled = factor != 1.0f;
  int k = 0;
  bool clipped = false;
#if defined(ORVALIS_CLIP_KERNELS_AVX)
  if (__builtin_cpu_supports("avx")) k = clip_bins_avx<Apart, Scaled>(source, out, limits, bins, factor, by, clipped);
#endif
  for (; k + 4 <= bins; k += 4) {
    const float* p = source + 2 * k;
    float* q = out + 2 * k;
    const __m128 a = _mm_loadu_ps(p);
    const __m128 b = _mm_loadu_ps(p + 4);
    if (Apart && !Scaled) {
      _mm_storeu_ps(q, a);
      _mm_storeu_ps(q + 4, b);
    }
    // Four bins that keep their value, stored as the loop's form wants them.
    auto keep_all = [&] {
      if (Scaled) {
        _mm_storeu_ps(q, _mm_mul_ps(a, scale_out));
        _mm_storeu_ps(q + 4, _mm_mul_ps(b, scale_out));
      }
    };
    const __m128 re = _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
    const __m128 im = _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
    __m128 limit = _mm_shuffle_ps(_mm_loadu_ps(limits + 2 * k), _mm_loadu_ps(limits + 2 * k + 4),
                                  _MM_SHUFFLE(2, 0, 2, 0));
    if (scaled) limit = _mm_mul_ps(scale, limit);
    // Most bins stand within their limits, which the squares show without the
    // root (s: the very sum the root is taken of). For a positive limit L of
    // grid step u, a rounded root above L needs s above (L + u/2)^2 > L^2 + L u,
    // while a normal L * L rounds to at most L^2 + L u (half its own step, at
    // most L u): s < L * L leaves the root at most L. A subnormal L * L lies
    // within half a step of L^2 and s, on the same grid, a whole step below it,
    // so below L^2. An L * L that overflows passes every finite square (L is
    // then at least 2^64, above the root of any finite float), a flushed one none.
    const __m128 square = _mm_add_ps(_mm_mul_ps(re, re), _mm_mul_ps(im, im));
    const __m128 within = _mm_and_ps(_mm_cmpgt_ps(limit, zero), _mm_cmplt_ps(square, _mm_mul_ps(limit, limit)));
    if (_mm_movemask_ps(within) == 0xF) {
      keep_all();
      continue;
    }
    const __m128 magnitude = _mm_sqrt_ps(square);
    // Lanes that keep their value take a gain of exactly 1 (x * 1 == x for
    // every float); the others min(limit / magnitude, 1), as std::min orders it.
    const __m128 keep = _mm_or_ps(_mm_cmple_ps(magnitude, zero), _mm_cmple_ps(magnitude, limit));
    if (_mm_movemask_ps(keep) == 0xF) {  // most bins stand within their limits
      keep_all();
      continue;
    }
    clipped = true;
    const __m128 g = _mm_min_ps(one, _mm_div_ps(limit, magnitude));
    __m128 gain = _mm_or_ps(_mm_and_ps(keep, one), _mm_andnot_ps(keep, g));
    if (Scaled) gain = _mm_mul_ps(gain, scale_out);
    _mm_storeu_ps(q, _mm_mul_ps(a, _mm_unpacklo_ps(gain, gain)));
    _mm_storeu_ps(q + 4, _mm_mul_ps(b, _mm_unpackhi_ps(gain, gain)));
  }
  if (Apart) std::copy(source + 2 * k, source + 2 * std::max(bins, k), out + 2 * k);
  return clip_bins_to_limits_plain(out + 2 * k, limits + 2 * k, bins - k, factor, by) || clipped;
}

}  // namespace

bool clip_bins_to_limits(float* spectrum, const float* limits, int bins, float factor) {
  return clip_bins_vector<false, false>(spectrum, spectrum, limits, bins, factor, 1.0f);
}

bool clip_bins_to_limits_into(const float* source, float* out, const float* limits, int bins, float factor,
                              float scale) {
  if (scale != 1.0f) {
    if (source == out) return clip_bins_vector<false, true>(out, out, limits, bins, factor, scale);
    return clip_bins_vector<true, true>(source, out, limits, bins, factor, scale);
  }
  if (source == out) return clip_bins_vector<false, false>(out, out, limits, bins, factor, 1.0f);
  return clip_bins_vector<true, false>(source, out, limits, bins, factor, 1.0f);
}

void bin_magnitudes_plain(float* magnitudes, const float* spectrum, int bins, float offset) {
  for (int k = 0; k < bins; ++k) {
    const float* bin = spectrum + 2 * k;
    magnitudes[k] = std::sqrt(bin[0] * bin[0] + bin[1] * bin[1]) + offset;
  }
}

void bin_magnitudes(float* magnitudes, const float* spectrum, int bins, float offset) {
  const __m128 add = _mm_set1_ps(offset);
  int k = 0;
  for (; k + 4 <= bins; k += 4) {
    __m128 re, im;
    load_bins(spectrum + 2 * k, re, im);
    _mm_storeu_ps(magnitudes + k, _mm_add_ps(bin_magnitude4(re, im), add));
  }
  bin_magnitudes_plain(magnitudes + k, spectrum + 2 * k, bins - k, offset);
}

void hold_bins_to_reference_plain(float* spectrum, const float* reference, int bins, float factor) {
  for (int k = 0; k < bins; ++k) {
    float* bin = spectrum + 2 * k;
    const float magnitude = std::sqrt(bin[0] * bin[0] + bin[1] * bin[1]);
    if (magnitude <= 0.0f) continue;
    const float* ref = reference + 2 * k;
    const float g = std::min(std::sqrt(ref[0] * ref[0] + ref[1] * ref[1]) * factor / magnitude, 1.0f);
    bin[0] *= g;
    bin[1] *= g;
  }
}

void hold_bins_to_reference(float* spectrum, const float* reference, int bins, float factor) {
  const __m128 zero = _mm_setzero_ps();
  const __m128 one = _mm_set1_ps(1.0f);
  const __m128 scale = _mm_set1_ps(factor);
  int k = 0;
  for (; k + 4 <= bins; k += 4) {
    float* p = spectrum + 2 * k;
    const __m128 a = _mm_loadu_ps(p);
    const __m128 b = _mm_loadu_ps(p + 4);
    const __m128 magnitude = bin_magnitude4(_mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)),
                                            _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
    __m128 ref_re, ref_im;
    load_bins(reference + 2 * k, ref_re, ref_im);
    // min(x, 1) as std::min orders it is minps(1, x): a NaN quotient stays NaN.
    const __m128 g = _mm_min_ps(one, _mm_div_ps(_mm_mul_ps(bin_magnitude4(ref_re, ref_im), scale), magnitude));
    // Bins of magnitude <= 0 take a gain of exactly 1 (x * 1 == x for every float).
    const __m128 keep = _mm_cmple_ps(magnitude, zero);
    const __m128 gain = _mm_or_ps(_mm_and_ps(keep, one), _mm_andnot_ps(keep, g));
    _mm_storeu_ps(p, _mm_mul_ps(a, _mm_unpacklo_ps(gain, gain)));
    _mm_storeu_ps(p + 4, _mm_mul_ps(b, _mm_unpackhi_ps(gain, gain)));
  }
  hold_bins_to_reference_plain(spectrum + 2 * k, reference + 2 * k, bins - k, factor);
}

float largest_limit_plain(const float* limits, int count) {
  float top = 0.0f;
  for (int k = 0; k < count; ++k) top = std::max(top, limits[2 * k]);
  return top;
}

float largest_limit(const float* limits, int count) {
  // Each lane keeps max(lane, value) as std::max(top, value) does ((top <
  // value) ? value : top): the largest value, never a NaN, and the first of
  // equal zeros; so do the lanes combined.
  __m128 lanes = _mm_setzero_ps();
  int k = 0;
  for (; k + 4 <= count; k += 4) {
    __m128 re, im;
    load_bins(limits + 2 * k, re, im);
    lanes = _mm_max_ps(re, lanes);
  }
  alignas(16) float lane[4];
  _mm_store_ps(lane, lanes);
  float top = 0.0f;
  for (float v : lane) top = std::max(top, v);
  return std::max(top, largest_limit_plain(limits + 2 * k, count - k));
}

void held_envelope_plain(float* envelope, float* squares, const float* x, const float* y, const float* w, int n) {
  for (int i = 0; i < n; ++i) {
    envelope[i] = std::fabs(x[i]) * std::min(w[i] * 32768.0f / (std::fabs(y[i]) + 1e-5f), 1.0f);
    squares[i] = y[i] * y[i];
  }
}

namespace {

// The lanes of held_envelope: the same products and quotient, and min(1, r)
// as minps orders it, which is std::min(r, 1) (a NaN r stays). The compiler
// leaves the plain loop unvectorised: it keeps the comparison's branch,
// which may raise a floating-point exception. Returns the samples done.
int held_envelope_sse(float* envelope, float* squares, const float* x, const float* y, const float* w, int i,
                      int n) {
  const __m128 full_scale = _mm_set1_ps(32768.0f), floor = _mm_set1_ps(1e-5f), one = _mm_set1_ps(1.0f);
  const __m128 sign = _mm_set1_ps(-0.0f);
  for (; i + 4 <= n; i += 4) {
    const __m128 ys = _mm_loadu_ps(y + i);
    const __m128 ratio = _mm_div_ps(_mm_mul_ps(_mm_loadu_ps(w + i), full_scale), _mm_add_ps(_mm_andnot_ps(sign, ys), floor));
    _mm_storeu_ps(envelope + i, _mm_mul_ps(_mm_andnot_ps(sign, _mm_loadu_ps(x + i)), _mm_min_ps(one, ratio)));
    _mm_storeu_ps(squares + i, _mm_mul_ps(ys, ys));
  }
  return i;
}

#if defined(ORVALIS_CLIP_KERNELS_AVX)
__attribute__((target("avx"))) int held_envelope_avx(float* envelope, float* squares, const float* x, const float* y,
                                                     const float* w, int n) {
  const __m256 full_scale = _mm256_set1_ps(32768.0f), floor = _mm256_set1_ps(1e-5f), one = _mm256_set1_ps(1.0f);
  const __m256 sign = _mm256_set1_ps(-0.0f);
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256 ys = _mm256_loadu_ps(y + i);
    const __m256 ratio =
        _mm256_div_ps(_mm256_mul_ps(_mm256_loadu_ps(w + i), full_scale), _mm256_add_ps(_mm256_andnot_ps(sign, ys), floor));
    _mm256_storeu_ps(envelope + i, _mm256_mul_ps(_mm256_andnot_ps(sign, _mm256_loadu_ps(x + i)), _mm256_min_ps(one, ratio)));
    _mm256_storeu_ps(squares + i, _mm256_mul_ps(ys, ys));
  }
  return i;
}
#endif

}  // namespace

void held_envelope(float* envelope, float* squares, const float* x, const float* y, const float* w, int n) {
  int i = 0;
#if defined(ORVALIS_CLIP_KERNELS_AVX)
  if (__builtin_cpu_supports("avx")) i = held_envelope_avx(envelope, squares, x, y, w, n);
#endif
  i = held_envelope_sse(envelope, squares, x, y, w, i, n);
  held_envelope_plain(envelope + i, squares + i, x + i, y + i, w + i, n - i);
}

void clipped_energies_plain(float* sums, const float* levels, int count, const float* x, const float* w, int n) {
  for (int j = 0; j < count; ++j) {
    float sum = 1.0f;
    for (int i = 0; i < n; ++i) {
      const float e = std::min(levels[j] * w[i], std::fabs(x[i]));
      sum += e * e;
    }
    sums[j] = sum;
  }
}

namespace {

#if defined(ORVALIS_CLIP_KERNELS_AVX)
// The lanes of clipped_energies(), eight to a vector: the vectors' sums are
// chains of their own, so two cost about as much as one.
template <int Vectors>
__attribute__((target("avx"))) void clipped_energies_avx(float* lanes, const float* lane_levels, const float* x,
                                                         const float* w, int n) {
  __m256 level[Vectors], sums[Vectors];
  for (int v = 0; v < Vectors; ++v) {
    level[v] = _mm256_loadu_ps(lane_levels + 8 * v);
    sums[v] = _mm256_set1_ps(1.0f);
  }
  const __m256 sign = _mm256_set1_ps(-0.0f);
  for (int i = 0; i < n; ++i) {
    const __m256 xi = _mm256_andnot_ps(sign, _mm256_broadcast_ss(x + i));
    const __m256 wi = _mm256_broadcast_ss(w + i);
    for (int v = 0; v < Vectors; ++v) {
      const __m256 e = _mm256_min_ps(xi, _mm256_mul_ps(level[v], wi));
      sums[v] = _mm256_add_ps(sums[v], _mm256_mul_ps(e, e));
    }
  }
  for (int v = 0; v < Vectors; ++v) _mm256_storeu_ps(lanes + 8 * v, sums[v]);
}
#endif

}  // namespace

void clipped_energies(float* sums, const float* levels, int count, const float* x, const float* w, int n) {
  count = std::clamp(count, 0, kMaxLevelSums);
  if (count == 0) return;
  // Lanes past the count run on a level of 0 and are dropped.
  // minps(|x|, level w) picks level w unless |x| is below it, as
  // std::min(level w, |x|) does, NaN included.
  float lane_levels[kMaxLevelSums] = {};
  std::copy_n(levels, count, lane_levels);
  float lanes[kMaxLevelSums];
#if defined(ORVALIS_CLIP_KERNELS_AVX)
  if (__builtin_cpu_supports("avx")) {
    if (count <= 8) clipped_energies_avx<1>(lanes, lane_levels, x, w, n);
    else clipped_energies_avx<2>(lanes, lane_levels, x, w, n);
    std::copy_n(lanes, count, sums);
    return;
  }
#endif
  constexpr int kQuads = kMaxLevelSums / 4;
  const int quads = (count + 3) / 4;
  const __m128 sign = _mm_set1_ps(-0.0f);
  __m128 level[kQuads], quad_sums[kQuads];
  for (int q = 0; q < kQuads; ++q) {
    level[q] = _mm_loadu_ps(lane_levels + 4 * q);
    quad_sums[q] = _mm_set1_ps(1.0f);
  }
  for (int i = 0; i < n; ++i) {
    const __m128 wi = _mm_set1_ps(w[i]);
    const __m128 xi = _mm_andnot_ps(sign, _mm_set1_ps(x[i]));
    for (int q = 0; q < quads; ++q) {
      const __m128 e = _mm_min_ps(xi, _mm_mul_ps(level[q], wi));
      quad_sums[q] = _mm_add_ps(quad_sums[q], _mm_mul_ps(e, e));
    }
  }
  for (int q = 0; q < quads; ++q) _mm_storeu_ps(lanes + 4 * q, quad_sums[q]);
  std::copy_n(lanes, count, sums);
}

namespace {

// Plain loops the compiler vectorises, built once more for AVX (alone, no
// FMA): each sample goes through the same product (and sum) either way.
inline void window_into_loop(float* __restrict out, const float* __restrict in, const float* __restrict w, int n) {
  for (int i = 0; i < n; ++i) out[i] = in[i] * w[i];
}

inline void add_windowed_loop(float* __restrict dst, const float* __restrict in, const float* __restrict w, int n) {
  for (int i = 0; i < n; ++i) dst[i] += in[i] * w[i];
}

#if defined(ORVALIS_CLIP_KERNELS_AVX)
__attribute__((target("avx"))) void window_into_avx(float* out, const float* in, const float* w, int n) {
  window_into_loop(out, in, w, n);
}

__attribute__((target("avx"))) void add_windowed_avx(float* dst, const float* in, const float* w, int n) {
  add_windowed_loop(dst, in, w, n);
}
#endif

}  // namespace

void window_into(float* out, const float* in, const float* w, int n) {
#if defined(ORVALIS_CLIP_KERNELS_AVX)
  if (__builtin_cpu_supports("avx")) {
    window_into_avx(out, in, w, n);
    return;
  }
#endif
  window_into_loop(out, in, w, n);
}

void add_windowed(float* dst, const float* in, const float* w, int n) {
#if defined(ORVALIS_CLIP_KERNELS_AVX)
  if (__builtin_cpu_supports("avx")) {
    add_windowed_avx(dst, in, w, n);
    return;
  }
#endif
  add_windowed_loop(dst, in, w, n);
}

int first_above_window_plain(const float* v, const float* w, float level, int from, int n) {
  int i = from;
  while (i < n && !(v[i] > level * w[i])) ++i;
  return i;
}

#if defined(ORVALIS_CLIP_KERNELS_AVX)
namespace {

// Eight samples a step; the same product and the same ordered comparison as
// the plain loop, lane by lane.
__attribute__((target("avx"))) int first_above_window_avx(const float* v, const float* w, float level, int from,
                                                          int n) {
  const __m256 scale = _mm256_set1_ps(level);
  int i = from;
  for (; i + 8 <= n; i += 8) {
    const __m256 limit = _mm256_mul_ps(scale, _mm256_loadu_ps(w + i));
    const int above = _mm256_movemask_ps(_mm256_cmp_ps(_mm256_loadu_ps(v + i), limit, _CMP_GT_OQ));
    if (above != 0) return i + __builtin_ctz(static_cast<unsigned>(above));
  }
  return first_above_window_plain(v, w, level, i, n);
}

}  // namespace
#endif

int first_above_window(const float* v, const float* w, float level, int from, int n) {
#if defined(ORVALIS_CLIP_KERNELS_AVX)
  if (__builtin_cpu_supports("avx")) return first_above_window_avx(v, w, level, from, n);
#endif
  return first_above_window_plain(v, w, level, from, n);
}

namespace {

constexpr int kLimitBuckets = 33;

inline void count_limit(float* buckets, float v, float top) {
  if (v < 0.0f) return;
  // Truncated as the four-lane loop of limit_quantile() truncates: a NaN or
  // infinite quotient (limits at the float limit) gives INT_MIN, bucket 0.
  const int i = _mm_cvttss_si32(_mm_set_ss(v * 32.0f / top + 0.5f));
  buckets[std::clamp(i, 0, kLimitBuckets - 1)] += 1.0f;
}

float limit_bucket_level(const float* buckets, float top, float quota) {
  float running = 0.0f;
  for (int q = 0; q < kLimitBuckets; ++q) {
    running += buckets[q];
    if (running >= quota) return static_cast<float>(q) * top / 32.0f;
  }
  return 0.0f;
}

}  // namespace

float limit_quantile_plain(const float* limits, int count, float top, float quota) {
  if (!(top > 0.0f)) return 0.0f;
  float buckets[kLimitBuckets] = {};
  for (int k = 0; k < count; ++k) count_limit(buckets, limits[2 * k], top);
  return limit_bucket_level(buckets, top, quota);
}

float limit_quantile(const float* limits, int count, float top, float quota) {
  if (!(top > 0.0f)) return 0.0f;
  // Counts are whole numbers far below 2^24: the order of the increments
  // leaves every bucket the same.
  // One more bucket than the histogram has collects the negative entries.
  float buckets[kLimitBuckets + 1] = {};
  const __m128 thirty_two = _mm_set1_ps(32.0f);
  const __m128 divisor = _mm_set1_ps(top);
  const __m128 half = _mm_set1_ps(0.5f);
  const __m128 zero = _mm_setzero_ps();
  const __m128i last = _mm_set1_epi32(kLimitBuckets - 1);
  const __m128i left_out = _mm_set1_epi32(kLimitBuckets);
  alignas(16) std::int32_t index[4];
  int k = 0;
  for (; k + 4 <= count; k += 4) {
    __m128 v, unused;
    load_bins(limits + 2 * k, v, unused);
    // cvttps truncates like the cast, and gives INT_MIN for NaN and overflow as cvttss does.
    __m128i i = _mm_cvttps_epi32(_mm_add_ps(_mm_div_ps(_mm_mul_ps(v, thirty_two), divisor), half));
    i = _mm_andnot_si128(_mm_cmplt_epi32(i, _mm_setzero_si128()), i);  // std::clamp's lower end, 0
    const __m128i above = _mm_cmpgt_epi32(i, last);
    i = _mm_or_si128(_mm_and_si128(above, last), _mm_andnot_si128(above, i));
    const __m128i negative = _mm_castps_si128(_mm_cmplt_ps(v, zero));
    i = _mm_or_si128(_mm_and_si128(negative, left_out), _mm_andnot_si128(negative, i));
    _mm_store_si128(reinterpret_cast<__m128i*>(index), i);
    for (int lane = 0; lane < 4; ++lane) buckets[index[lane]] += 1.0f;
  }
  for (; k < count; ++k) count_limit(buckets, limits[2 * k], top);
  return limit_bucket_level(buckets, top, quota);
}

}  // namespace orvalis
