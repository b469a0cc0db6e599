// The peak-style single-band compressor ("Singleband Compressor"): one gain per
// sample, shared by both channels of an interleaved stereo block, that holds the
// detected peak level at or below full scale and recovers towards a maximum
// gain afterwards.
//
// A reduction moves the gain a fraction `SiDownSp` of the way to the gain that
// would hold the detected level at full scale and restarts the recovery, whose
// speed then ramps back up to `SiUpSp`. Overlapping blocks: over the overlap at
// the start of a block the detector hears the cross-fade of this block's head
// and the previous block's saved tail; the envelope carried to the next block is
// the one at the first frame that block repeats (after the last frame when the
// blocks do not overlap).
//
// Ownership: the settings record and the two window tables belong to the engine
// and must outlive the stage.
//
// Real-time contract: no allocation after construction; process() allocates
// nothing, locks nothing and does no I/O. Block thread only.
#pragma once

#include <cmath>
#include <cstdint>

#include "core/chain_stage.h"
#include "records/singleband_settings.h"

namespace orvalis {

// The maximum volume (the gain the envelope recovers towards, which the chain
// also takes as the stage's own gain) is read as the settings hold keeps it
// within its control's 0 to 10: far above the top the recovery drove the
// programme to full scale before each reduction caught it.

class SinglebandCompressor final : public ChainStage {
 public:
  static constexpr int kTailPairs = 4104;

  explicit SinglebandCompressor(const SinglebandCompressorSettings* settings_record);
  ~SinglebandCompressor() override = default;

  // Envelope gain and ramp, live and carried, to 1. The saved tail stays.
  void reset() override;
  // After a change of block geometry: gains to 1 and the recovery ramps to 0.
  void clear_gains();

  StageLayout layout() const override { return StageLayout::pairs; }
  // Takes the overlap and the two window tables from the context, then the
  // pair buffer in place; restarts the channel order.
  void process(const BlockContext& context, StageIo& io) override;
  // `count` interleaved pairs in place, with `overlap` and the windows as set.
  void process(float* samples, int count);

  const SinglebandCompressorSettings* settings;
  float envelope_gain = 1.0f;
  float release_ramp = 1.0f;
  float carried_gain = 1.0f;
  float carried_release_ramp = 1.0f;
  std::int32_t overlap = 0;
  const float* crossfade_weight = nullptr;
  const float* unwindow_weight = nullptr;
  float detector_tail[kTailPairs * 2] = {};

 private:
  void envelope_step(float detected, float full_scale);
};

}  // namespace orvalis
