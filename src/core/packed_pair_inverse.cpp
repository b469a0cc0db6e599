#include "core/packed_pair_inverse.h"

#include "core/fft_plan_table.h"
#include "core/pair_packing.h"

namespace orvalis {

namespace {

// Bins first..end-1 of one channel (0: left, 1: right) of a packed spectrum.
void unpack_channel_bins(const float* __restrict packed, int channel, float* __restrict out, int first, int end) {
  for (int k = first; k < end; ++k) {
    out[2 * k] = packed[4 * k + 2 * channel];
    out[2 * k + 1] = packed[4 * k + 2 * channel + 1];
  }
}

}  // namespace

void inverse_packed_pair(const float* packed, int bins, float* left, float* right, const FftPlan* plan, void* work) {
  const int half = plan_size(plan) / 2;
  if (bins < half + 1) {
    unpack_bins(packed, left, right, bins);
    fft_inverse_in_place(left, plan, work);
    fft_inverse_in_place(right, plan, work);
    return;
  }
  // One channel after the other: both would use the work buffer.
  for (int channel = 0; channel < 2; ++channel) {
    float* samples = channel == 0 ? left : right;
    // The bins from N/2 on stay after the samples, as after the in-place
    // inverse; the transform reads bins 0..N/2 from its input.
    unpack_channel_bins(packed, channel, samples, half, bins);
    unpack_channel_bins(packed, channel, fft_inverse_input(samples, plan, work), 0, half + 1);
    fft_inverse_from_input(samples, plan, work);
  }
}

}  // namespace orvalis
