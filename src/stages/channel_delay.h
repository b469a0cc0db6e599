// Delays one channel of the stereo pair by a fixed time.
//
// Widens a mono-like signal or corrects a time offset between the channels. The
// signed setting t (seconds) picks the channel: t > 0 delays channel 1, t < 0
// channel 0; the delay is int(|t| * rate) samples, at most 16,383 and at most
// 16,384 - L (see delay_samples). The other channel is not touched.
//
// Blocks overlap by L samples and arrive weighted by the block window F. The delay
// line holds the unweighted signal: the first L samples are rebuilt from this
// block and the raw tail kept from the previous block (through the crossfade
// table), the middle is taken as it is, and the last L samples are written as
// x / F without advancing the write position, so the next block's head writes them
// again. Every output sample is weighted by F again, so the engine's overlap-add
// joins blocks without a seam. A change of t takes effect at the next block as a
// jump of the read position.
//
// Real-time contract: the constructor allocates the ring and the tail copy (64-byte
// aligned); process() allocates nothing, locks nothing and does no I/O. Block
// thread only.
#pragma once

#include <cstdint>

#include "core/aligned_memory.h"
#include "core/chain_stage.h"
#include "records/filter_stage_settings.h"

namespace orvalis {

struct BlockContext;

class ChannelDelay : public ChainStage {
 public:
  static constexpr int kRingSamples = 16384;
  static constexpr int kRingMask = kRingSamples - 1;
  static constexpr int kMaxDelaySamples = kRingSamples - 1;

  // `settings` holds the signed delay t in seconds; read at every block.
  explicit ChannelDelay(const ChannelDelaySettings* settings);

  // The delay line keeps its history across engine resets.
  // Empties the delay line and the carried block.
  void reset() override;

  // The chain's entry: see core/chain_stage.h.
  // The planar block; a single channel passes unchanged.
  void process(const BlockContext& context, StageIo& io) override;

  // int(|t| * rate) samples; 0 for a delay below one sample. Limited to 16,383,
  // and to 16,384 - overlap: the block's last `overlap` samples are written ahead
  // of the position, so a longer delay would read them instead of the history.
  static std::int32_t delay_samples(float delay_seconds, float rate_hz, std::int32_t overlap);

  std::int32_t position = 0;  // next write index into the ring
  // rate (Hz) is the base's field, copied from the context at each call.

 private:
  // Delays the chosen channel of the planar block (stride kPlanarStride floats) in
  // place. Does nothing with fewer than two channels, or when the delay truncates
  // to 0 samples (then not even the ring is fed).
  void process(const BlockContext& context, float* block, int channels);

  const ChannelDelaySettings* settings_;
  AlignedArray<float> copy_;  // the delayed channel's raw input of the last block, at its own index
  AlignedArray<float> ring_;  // the delay line, unweighted samples
};

}  // namespace orvalis
