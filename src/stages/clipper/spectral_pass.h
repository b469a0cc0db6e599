// A block through its spectrum and back, out of place both ways: the forward
// transform into a spectrum buffer, a per-bin shape there, and the inverse
// back into the block. Of the plan table's transforms these two run the fewest
// instructions (the in-place forms of some orders run slower algorithms or
// copy first), and the inverse's 1/N rides on the shape instead of costing a
// pass over the samples.
//
// Real-time contract: no allocation, no lock; any thread with buffers of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/fft_plan_table.h"

namespace orvalis {

// x (the N samples of `plan`'s size) := the inverse of its spectrum as
// shape(spectrum, scale) leaves it. The spectrum is made in `spectrum` (room
// for N + 2 floats, apart from x; the plan table's work buffers serve, since
// neither transform needs one); `shape` must multiply every bin by `scale`, the
// inverse's 1/N, as the last product before the inverse (see fft_inverse_scale).
template <typename Shape>
inline void spectral_pass(float* x, float* spectrum, const FftPlan* plan, Shape shape) {
  fft_forward(x, spectrum, plan, nullptr);
  shape(spectrum, fft_inverse_scale(plan));
  fft_inverse_unscaled_overwriting(spectrum, x, plan);
}

// spectrum[0 .. count) times `scale`: for a spectrum whose inverse has no mask
// to carry the 1/N (a product by a power of two is exact, so the inverse gives
// the scaled inverse's bits).
inline void scale_spectrum(float* __restrict spectrum, int count, float scale) {
  for (int i = 0; i < count; ++i) spectrum[i] *= scale;
}

// [begin, end) := 0: the floats up to the next cache line one by one, the rest
// by memset from there. A zero padding starts two floats past the bins, and a
// memset whose destination starts off a cache line runs up to half again as
// long on processors with fast string stores.
inline void clear_floats(float* begin, float* end) {
  while (begin < end && (reinterpret_cast<std::uintptr_t>(begin) & 63u) != 0) *begin++ = 0.0f;
  if (begin < end) std::memset(begin, 0, static_cast<std::size_t>(end - begin) * sizeof(float));
}

// The spectrum of a block of fewer points (its first `bins_floats` floats: N +
// 2 of the shorter transform) zero-padded to `wide`'s size and inverted into
// `destination`: the block raised to the wider rate, its level divided by the
// factor (the wide inverse's 1/N). The bins carry that 1/N (a few bins scaled
// instead of the many samples); `spectrum` holds the wide spectrum's room and
// is overwritten.
inline void raise_spectrum(float* spectrum, int bins_floats, float* destination, const FftPlan* wide) {
  scale_spectrum(spectrum, bins_floats, fft_inverse_scale(wide));
  clear_floats(spectrum + bins_floats, spectrum + plan_size(wide) + 2);
  fft_inverse_unscaled_overwriting(spectrum, destination, wide);
}

}  // namespace orvalis
