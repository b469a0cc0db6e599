// The low-band AGC ("Pre Compressor Bass"): levels the part of each block below
// a 150 .. 250 Hz transition with one AGC core, towards a fixed ratio of the
// main AGC target, and adds it back to the rest of the block.
//
// The split is complementary (the low part taken out and the rest add up to the
// block), so with the core's gain at 1 the block passes unchanged, and above
// 250 Hz it always does.
//
// Ownership: the filter and the core are owned; the settings record belongs to
// the engine and must outlive the stage.
//
// Real-time contract: everything is allocated by the constructor (64-byte
// aligned); process() allocates nothing, locks nothing and does no I/O (a
// scratch pool with no buffer to lend only records a report for the assertion
// log, and the block passes unchanged). Block thread only.
#pragma once

#include "core/aligned_memory.h"
#include "core/chain_stage.h"
#include "dsp/agc_core.h"
#include "dsp/fft_filter.h"
#include "records/agc_settings.h"

namespace orvalis {

class LowBandAgc final : public ChainStage {
 public:
  LowBandAgc(float* work_area, void* fft_work_buffer, float* shared_buffer_a,
             const LowBandAgcSettings* settings_record);
  ~LowBandAgc() override = default;

  // Does nothing: the core keeps its gains.
  void reset() override {}

  struct BlockInputs {
    float agc_level = 35000.0f;      // the main AGC target
    float agc_separation = 0.3f;     // the main AGC channel separation
  };
  void configure(const BlockInputs& inputs) {
    agc_level = inputs.agc_level;
    agc_separation = inputs.agc_separation;
  }
  StageLayout layout() const override { return StageLayout::pairs; }
  // The pair buffer in place; restarts the channel order.
  void process(const BlockContext& context, StageIo& io) override;
  // N interleaved pairs in place.
  void process(const BlockContext& context, float* spectrum_scratch, float* pairs);

  const LowBandAgcSettings* settings;
  float agc_level = 35000.0f;
  float agc_separation = 0.3f;
  AlignedObject<AgcCore> low_core;
  AlignedObject<FftFilter> low_split;
};

}  // namespace orvalis
