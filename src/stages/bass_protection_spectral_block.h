// The spectral half of the bass protection: pulls every bin of a processed block
// back into a window around the magnitude the reference (the block before
// clipping) had there, never above it and, where the processed bin has become
// much weaker, up towards half of it (by at most a factor 3). A block-wide factor
// weakens the upward pull when the processed block carries much more energy in
// its lowest ten bins than in the octaves above bin 20. Phases are kept.
//
// Spectra are packed two-channel spectra (left re, left im, right re, right im
// per bin).
//
// Real-time contract: no allocation after construction; the block call claims
// two scratch buffers and gives them back, allocates nothing, locks nothing and
// does no I/O (a pool with no buffer to lend only records a report for the
// assertion log). Block thread only; the work area given at construction is used only inside a call.
#pragma once

#include <cstdint>

#include "core/block_stage.h"

namespace orvalis {

class BassProtectionSpectralBlock final : public BlockStage {
 public:
  static constexpr int kInitialOrder = 11;

  BassProtectionSpectralBlock(float* work_area, void* fft_work_buffer);
  ~BassProtectionSpectralBlock() override = default;

  // The constants, and limiting off.
  void reset() override;

  // `block`: N processed pairs. `reference`: N pairs (reference_flag 0) or the
  // packed spectrum of bins 0 .. N/2 - 1 (flag 1). Output mode 6: the packed
  // spectrum of bins 0 .. N/2 - 1 (2N floats); any other mode: N pairs of
  // samples. `spectrum_work` holds N/2 + 1 entries of four floats.
  void process_spectral_block(ScratchPool* pool, float* spectrum_work, float* block, float* output,
                              const float* reference, int block_length, int unused, int output_mode,
                              int reference_flag) override;

  // Scales the processed bins of one channel in the work area: entry k =
  // (processed re, im, reference re, im) for k = 0 .. N/2 - 1.
  void limit_frame(float* work) const;

  bool limiting_on = false;
  float raise_divisor = 2.0f;
  float raise_ceiling = 3.0f;
};

}  // namespace orvalis
