// Storage of a stage that splits each block into spectral bands and keeps every
// band's time signal for two blocks (this block's and the previous one's, which
// the band detectors cross-fade over the overlap).
//
// One 64-byte aligned allocation is carved, in this order, into: the per-band
// tables, the packed spectra, two accumulators, the double-buffered band
// signals (half 0 and half 1, `bands` signals each), one further signal per band
// for the block's per-band results, and two block-length sums. Every size is a
// multiple of 16 floats, so every slice keeps the 64-byte alignment.
//
// Real-time contract: allocates only in its constructor; clear_band_signals()
// and the accessors allocate nothing, lock nothing and do no I/O.
#pragma once

#include <cstddef>

#include "core/aligned_memory.h"

namespace orvalis {

class BandWorkspace {
 public:
  static constexpr int kMaxSpectra = 6;

  struct Sizes {
    int bands = 0;
    std::size_t table_floats = 0;        // all per-band tables together
    int spectra = 0;                     // packed spectra, at most kMaxSpectra
    std::size_t spectrum_floats = 0;     // each spectrum
    std::size_t accumulator_floats = 0;  // each of the two accumulators
    std::size_t band_signal_floats = 0;  // one band's signal
    std::size_t sum_floats = 0;          // each of the two sums
  };

  // A size that is not a multiple of 16 floats is reported to the assertion log.
  explicit BandWorkspace(const Sizes& sizes);

  // Half `half_index` (0 or 1) of the band signals: `bands` consecutive signals.
  float* band_signal_half(int half_index) const {
    return band_signals + static_cast<std::size_t>(half_index) * half_floats_;
  }
  // Both halves to zero, as after construction (`fresh`: they still are).
  void clear_band_signals(BufferState buffers = BufferState::used);

  float* tables = nullptr;
  float* spectra[kMaxSpectra] = {};
  float* accumulator_left = nullptr;
  float* accumulator_right = nullptr;
  float* band_signals = nullptr;  // 2 halves x bands x band_signal_floats
  float* band_results = nullptr;  // bands x band_signal_floats
  float* sum_left = nullptr;
  float* sum_right = nullptr;

 private:
  std::size_t half_floats_ = 0;
  AlignedArray<float> storage_;
};

}  // namespace orvalis
