// The inverse transforms of both channels of a packed two-channel spectrum
// (pairs of bins as pack_bins() lays them out), with each channel's bins
// unpacked straight where its inverse reads them, so that no spectrum is
// copied before the transform.
//
// Real-time contract: with a work buffer as the FFT plan table asks, nothing
// allocates, locks or waits; any thread.
#pragma once

namespace orvalis {

struct FftPlan;

// `bins` bins (at least N/2 + 1) of `packed` into left and right: both end as
// unpack_bins() followed by fft_inverse_in_place() of each channel leaves them,
// the N samples first and the bins from N/2 on after them (N + 2 * (bins - N/2)
// floats each). Fewer bins than N/2 + 1 take exactly that road.
void inverse_packed_pair(const float* packed, int bins, float* left, float* right, const FftPlan* plan, void* work);

}  // namespace orvalis
