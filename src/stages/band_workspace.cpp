/*
 * Adds up the slice sizes of a band-splitting stage, makes one allocation of that total and carves
 * it front to back, so the sum and the sequence of takes must change together.
 */
#include "stages/band_workspace.h"

#include <cstring>

#include "core/assertion_log.h"
#include "core/buffer_carver.h"

namespace orvalis {

namespace {

constexpr std::size_t kAlignmentFloats = 16;  // 64 bytes

// A size of 0 passes; `bands` is not checked, since whole multiples of 16 floats stay multiples
// for any band count.
bool keeps_alignment(const BandWorkspace::Sizes& s) {
  for (std::size_t floats : {s.table_floats, s.spectrum_floats, s.accumulator_floats, s.band_signal_floats,
                             s.sum_floats}) {
    if (floats % kAlignmentFloats != 0) return false;
  }
  return true;
}

}  // namespace

BandWorkspace::BandWorkspace(const Sizes& sizes)
    : half_floats_(static_cast<std::size_t>(sizes.bands) * sizes.band_signal_floats) {
  report_assertion(keeps_alignment(sizes), "BandWorkspace: sizes are multiples of 16 floats");
  const bool spectra_fit = sizes.spectra >= 0 && sizes.spectra <= kMaxSpectra;
  report_assertion(spectra_fit, "BandWorkspace: at most six spectra");
  // A count outside 0 to 6 becomes 6, so the carving loop stays inside `spectra`.
  const int spectrum_count = spectra_fit ? sizes.spectra : kMaxSpectra;
  // The three halves are two of band signals and one of results: 4 bands of 1024 floats give 3 x
  // 4096 = 12288.
  const std::size_t total = sizes.table_floats + spectrum_count * sizes.spectrum_floats +
                            2 * sizes.accumulator_floats + 3 * half_floats_ + 2 * sizes.sum_floats;
  storage_ = make_aligned_array<float>(total);
  BufferCarver carve(storage_.get(), total);
  tables = carve.take(sizes.table_floats);
  for (int i = 0; i < spectrum_count; ++i) spectra[i] = carve.take(sizes.spectrum_floats);
  accumulator_left = carve.take(sizes.accumulator_floats);
  accumulator_right = carve.take(sizes.accumulator_floats);
  band_signals = carve.take(2 * half_floats_);
  band_results = carve.take(half_floats_);
  sum_left = carve.take(sizes.sum_floats);
  sum_right = carve.take(sizes.sum_floats);
  report_assertion(carve.filled(), "BandWorkspace: slices fill the storage");
}

// The halves are adjacent, so one run clears both; results, sums and accumulators keep their
// contents.
void BandWorkspace::clear_band_signals(BufferState buffers) {
  clear_buffer(band_signals, 2 * half_floats_, buffers);
}

}  // namespace orvalis
