// Converters between the layouts the spectral stages move stereo through:
//  - interleaved pairs (left, right, left, right, ...) and two planar channels;
//  - two CCS spectra (re, im per bin, one channel each) and the packed
//    two-channel spectrum (left re, left im, right re, right im per bin).
//
// Real-time contract: plain copies, no allocation, no locks; any thread. Source and
// destinations must not overlap (__restrict). The loops are kept simple so that
// the compiler vectorises them; the results are exact copies either way.
#pragma once

namespace orvalis {

// `count` interleaved pairs into two planar channels.
inline void split_pairs(const float* __restrict pairs, float* __restrict left, float* __restrict right,
                        int count) {
  for (int i = 0; i < count; ++i) {
    left[i] = pairs[2 * i];
    right[i] = pairs[2 * i + 1];
  }
}

// Two planar channels of `count` floats into interleaved pairs.
inline void join_pairs(const float* __restrict left, const float* __restrict right, float* __restrict pairs,
                       int count) {
  for (int i = 0; i < count; ++i) {
    pairs[2 * i] = left[i];
    pairs[2 * i + 1] = right[i];
  }
}

// `bins` bins of two CCS spectra into one packed two-channel spectrum.
inline void pack_bins(const float* __restrict left, const float* __restrict right, float* __restrict packed,
                      int bins) {
  for (int k = 0; k < bins; ++k) {
    packed[4 * k] = left[2 * k];
    packed[4 * k + 1] = left[2 * k + 1];
    packed[4 * k + 2] = right[2 * k];
    packed[4 * k + 3] = right[2 * k + 1];
  }
}

// `bins` bins of a packed two-channel spectrum back into two CCS spectra.
inline void unpack_bins(const float* __restrict packed, float* __restrict left, float* __restrict right,
                        int bins) {
  for (int k = 0; k < bins; ++k) {
    left[2 * k] = packed[4 * k];
    left[2 * k + 1] = packed[4 * k + 1];
    right[2 * k] = packed[4 * k + 2];
    right[2 * k + 1] = packed[4 * k + 3];
  }
}

}  // namespace orvalis
