// The RMS-style single-band AGC ("Singleband Compressor" in AGC style): one AGC
// core over the whole band that moves each channel's level towards a target RMS
// level, never raising the applied gain above 1.
//
// Ownership: the core is owned; the settings record belongs to the engine and
// must outlive the stage.
//
// Real-time contract: everything is allocated by the constructor (64-byte
// aligned); process() allocates nothing, locks nothing and does no I/O. Block
// thread only.
#pragma once

#include "core/aligned_memory.h"
#include "core/chain_stage.h"
#include "dsp/agc_core.h"
#include "records/singleband_settings.h"

namespace orvalis {

class SinglebandAgc final : public ChainStage {
 public:
  SinglebandAgc(float* work_area, void* fft_work_buffer, const SinglebandAgcSettings* settings_record);
  ~SinglebandAgc() override = default;

  // The core's reset, then no gate, channels alone, a hard target and gains in
  // hundredths.
  void reset() override;

  StageLayout layout() const override { return StageLayout::pairs; }
  // The pair buffer in place; restarts the channel order.
  void process(const BlockContext& context, StageIo& io) override;
  // `count` pairs from source to destination, measured on detector (any of
  // them may be one buffer).
  void process(const BlockContext& context, const float* detector, const float* source, float* destination,
               int count);

  const SinglebandAgcSettings* settings;
  AlignedObject<AgcCore> core;
};

}  // namespace orvalis
