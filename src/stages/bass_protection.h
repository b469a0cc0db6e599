// Bass protection: keeps the low bass from overloading the final clipper.
//
// The block is split at a low crossover (125 .. 175 Hz, or 62.5 .. 87.5 Hz in
// two-step mode); the low band is hard-clipped to a level relative to the
// clipper drive (the limit follows the block window, flattening when the block
// ends already exceed it), low-passed to remove the clipping products and added
// back to the rest; a spectral step then pulls every bin back towards the
// magnitude the unprocessed block had there. Optionally a deep bass boost (a
// sine-shaped saturation of the band below 125 Hz) follows, and in two-step mode
// a second pass clips and restores again at 125 .. 175 Hz.
//
// drive_factor() is the deep boost's small-signal gain turned into a drive
// correction for the chain's reference copy.
//
// Sample values are 16-bit units (full scale 32768), interleaved stereo pairs.
//
// Ownership: the filters and spectral steps are owned; the settings record and
// the buffers given at construction belong to the engine and must outlive the
// stage.
//
// Real-time contract: everything is allocated by the constructor (64-byte
// aligned); process() allocates nothing, locks nothing and does no I/O: when
// the scratch pool cannot lend the buffers a block needs, the pool records a
// report for the assertion log and the block passes unchanged. Block thread
// only.
#pragma once

#include "core/aligned_memory.h"
#include "core/chain_stage.h"
#include "dsp/fft_filter.h"
#include "records/bass_settings.h"
#include "stages/bass_protection_spectral_block.h"

namespace orvalis {

class BassProtection final : public ChainStage {
 public:
  static constexpr int kInitialOrder = 11;

  // The filters' split form leaves the low band of a whole block (2N floats)
  // in their time-domain buffer, more than the chain's shared buffer A holds
  // at the longest blocks: the stage gives them one of its own instead.
  BassProtection(float* work_area, void* fft_work_buffer, float* shared_buffer_a,
                 const BassProtectionSettings* settings_record);
  ~BassProtection() override = default;

  // Does nothing: the stage keeps no signal between blocks.
  void reset() override {}
  void change_order(int new_order) override;

  struct BlockInputs {
    float drive = 1.0f;  // clipper drive factor
  };
  void configure(const BlockInputs& inputs) { drive = inputs.drive; }
  StageLayout layout() const override { return StageLayout::pairs; }
  // Claims "outgoing", processes the pair buffer into it and makes it the pair
  // buffer; restarts the channel order.
  void process(const BlockContext& context, StageIo& io) override;
  // N pairs of `input` into `output`; `input` is overwritten. With too few
  // scratch buffers the output is a copy of the input.
  void process(const BlockContext& context, float* spectrum_scratch, float* input, float* output);

  // At least 1; exactly 1 without the deep bass boost.
  float drive_factor() const;

  const BassProtectionSettings* settings;
  float drive = 1.0f;  // the clipper's drive factor: the bass limit is divided by it
  AlignedObject<FftFilter> first_split;
  AlignedObject<FftFilter> first_clip;
  AlignedObject<FftFilter> second_split;
  AlignedObject<FftFilter> second_clip;
  AlignedObject<FftFilter> deep_split;
  AlignedObject<FftFilter> deep_clip;
  AlignedObject<BassProtectionSpectralBlock> first_step;
  AlignedObject<BassProtectionSpectralBlock> second_step;

 private:
  AlignedArray<float> filter_output_;  // the filters' time-domain buffer, 2 * kPlanarStride floats
};

}  // namespace orvalis
