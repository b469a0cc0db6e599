// Hot loops of the clip core, four bins at a time.
//
// Each kernel has a plain loop beside it that gives the same bytes (the same
// float operations in the same order, lane by lane); the tests compare the two
// on odd bin counts and on edge values (zero bins, bins exactly at their limit,
// NaN and infinity). Spectra are packed pairs (re, im) as the FFT plan table
// writes them; no alignment is assumed.
//
// The per-sample loops further down are plain loops over `__restrict` pointers
// that the compiler vectorises: each sample goes through the same float
// operations in the same order as one sample alone would, so the result is
// the same bits at any vector width.
//
// Real-time contract: no allocation, no lock; any thread.
#pragma once

#include <algorithm>

namespace orvalis {

// Every bin k < bins of `spectrum` held to factor * limits[2k] (the first float
// of each limit pair): a bin above its limit is scaled by min(limit / magnitude,
// 1); a bin of zero magnitude or within its limit keeps its value. Returns
// whether any bin stood above its limit (false: every bin kept its value).
bool clip_bins_to_limits(float* spectrum, const float* limits, int bins, float factor);
// The same from `source` into `out` (every bin k < bins written), which is
// `source` itself or does not overlap it. Every bin written is then scaled by
// `scale`: fft_inverse_scale() for a spectrum that goes to an unscaled inverse
// (a power of two, so x * (g * scale) is exactly the clipped bin times scale).
bool clip_bins_to_limits_into(const float* source, float* out, const float* limits, int bins, float factor,
                              float scale = 1.0f);
bool clip_bins_to_limits_plain(float* spectrum, const float* limits, int bins, float factor, float scale = 1.0f);

// magnitudes[k] = |bin k| + offset for k < bins (an offset of 0 leaves the
// magnitudes as they are).
void bin_magnitudes(float* magnitudes, const float* spectrum, int bins, float offset);
void bin_magnitudes_plain(float* magnitudes, const float* spectrum, int bins, float offset);

// The largest of limits[2k], k < count, and 0 (0 when count < 1). NaN
// entries are passed over, as a running std::max from 0 passes them.
float largest_limit(const float* limits, int count);
float largest_limit_plain(const float* limits, int count);

// A 33-bucket histogram of limits[2k], k < count, scaled so that `top` falls
// into the last bucket (negative entries left out); returns the level
// (bucket * top / 32) at which the running count first reaches `quota`, 0 when
// it never does or when top is not positive.
float limit_quantile(const float* limits, int count, float top, float quota);
float limit_quantile_plain(const float* limits, int count, float top, float quota);

// Every bin k < bins of `spectrum` of magnitude m > 0 scaled by
// min(|reference bin k| * factor / m, 1): held to `factor` times the
// reference's magnitude. Bins of zero magnitude keep their value.
void hold_bins_to_reference(float* spectrum, const float* reference, int bins, float factor);
void hold_bins_to_reference_plain(float* spectrum, const float* reference, int bins, float factor);

// envelope[i] = |x[i]| * min(w[i] * 32768 / (|y[i]| + 1e-5), 1) (std::min's
// order: a NaN ratio stays) and squares[i] = y[i]^2, for i < n: x held where
// y would pass full scale times the window. No two arrays may overlap.
void held_envelope(float* envelope, float* squares, const float* x, const float* y, const float* w, int n);
void held_envelope_plain(float* envelope, float* squares, const float* x, const float* y, const float* w, int n);

// sums[j] = 1 + e_0^2 + e_1^2 + ... + e_{n-1}^2 with e_i = std::min(levels[j] *
// w[i], |x[i]|), for j < count (1..kMaxLevelSums): the energy of x clipped
// at each level times the window. Every sum is a running sum added sample by
// sample in order, as one loop over the samples adds it; the sums go side by
// side, one per lane, so that several levels cost about as much as one.
inline constexpr int kMaxLevelSums = 16;
void clipped_energies(float* sums, const float* levels, int count, const float* x, const float* w, int n);
void clipped_energies_plain(float* sums, const float* levels, int count, const float* x, const float* w, int n);

// out[i] = in[i] * w[i], and dst[i] += in[i] * w[i], for i < n: a frame
// windowed, and a windowed frame added into a block. No two arrays may overlap.
void window_into(float* out, const float* in, const float* w, int n);
void add_windowed(float* dst, const float* in, const float* w, int n);

// The first index i in [from, n) with v[i] > level * w[i] (false for NaN), or n.
int first_above_window(const float* v, const float* w, float level, int from, int n);
int first_above_window_plain(const float* v, const float* w, float level, int from, int n);

// x[k] = op(x[k], w[k / R], k) for k < R * groups: the samples of a block at R
// times the rate of its window `w` (R = 1, 2 or 4), R samples per window value.
// x and w must not overlap, nor anything `op` writes.
template <int R, typename Op>
inline void map_over_window(float* __restrict x, const float* __restrict w, int groups, Op op) {
  for (int j = 0; j < groups; ++j) {
    const float wj = w[j];
    for (int r = 0; r < R; ++r) x[R * j + r] = op(x[R * j + r], wj, R * j + r);
  }
}

// x[k] held to [lo w[k / R], hi w[k / R]] as std::clamp holds it (a NaN stays NaN).
template <int R>
inline void clamp_to_window(float* __restrict x, const float* __restrict w, int groups, float lo, float hi) {
  map_over_window<R>(x, w, groups, [lo, hi](float v, float wj, int) { return std::clamp(v, lo * wj, hi * wj); });
}

// x[k] = max(lo w[k / R], min(hi w[k / R], x[k])) with std::max and std::min's
// operand order (a NaN sample becomes the upper limit).
template <int R>
inline void min_max_to_window(float* __restrict x, const float* __restrict w, int groups, float lo, float hi) {
  map_over_window<R>(x, w, groups,
                     [lo, hi](float v, float wj, int) { return std::max(lo * wj, std::min(hi * wj, v)); });
}

}  // namespace orvalis
