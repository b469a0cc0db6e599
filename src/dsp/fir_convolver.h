// Direct-form FIR over a 4,096-sample ring, run on the engine's overlapping blocks.
//
// Used by the low-latency phase rotator and the phase equaliser, which write the
// taps and the look-around. The output is
//   y[n] = sum over i = 0 .. M of taps[i] * x[n - M + i],   M = a + b,
// so taps[0] weighs the oldest sample and taps[M] the newest.
//
// Blocks arrive taken through the block window F and overlap by L samples. Per
// channel a block is filtered as follows:
//  - head (first L samples): the unweighted signal is rebuilt from this block and
//    the previous block's unfiltered tail through the `crossfade` table (W / F),
//    filtered, and weighted by F again;
//  - body: filtered as it is (F is flat there);
//  - tail (last L samples): divided by F through `inverse`, filtered, weighted by F.
// The delay line is saved at sample N - L and restored after the block, so the
// next block, which repeats those L samples, filters them from the same state and
// the engine's overlap-add joins the blocks without a seam.
//
// Real-time contract: all storage is inside the object (allocate it once, 64-byte
// aligned); reset() and process() allocate nothing, lock nothing and do no I/O.
// Block thread only. Blocks of up to 4,096 samples per channel and up to 8
// channels (planar, stride kPlanarStride).
#pragma once

#include <cstdint>

#include "core/aligned_memory.h"
#include "core/block_stage.h"

namespace orvalis {

struct BlockContext;

class FirConvolver : public BlockStage {
 public:
  static constexpr int kRingLength = 4096;  // samples per channel; also the most taps
  static constexpr int kRingMask = kRingLength - 1;
  static constexpr int kInitialLookAhead = 20;
  static constexpr int kInitialLookBack = 112;

  // Taps, rings and positions zero; look-ahead 20, look-back 112.
  FirConvolver();

  // Clears the input copies of all channels; look-ahead 20, look-back 112. The
  // delay lines and the taps stay.
  void reset() override;
  // Forgets the signal: input copies, delay lines, their saved copies and the
  // positions start from zero as after construction. The taps stay.
  void clear_delay_lines();

  // Filters `channels` planar channels of the context's block length in place,
  // in the order the byte gives (0 ascending, 1 descending); the byte is inverted
  // first. A geometry beyond the ring (block length above 4,096, overlap above
  // half the block) is reported to the assertion log and leaves the block as it is.
  void process(const BlockContext& context, float* block, int channels, std::uint8_t* channel_order);

  // One sample through the FIR with last_tap; writes it into the channel's ring at
  // *position, advances the position and returns the output (0 when last_tap < 0).
  float filter_sample(float sample, float* channel_ring, std::int32_t* position) const;

  // Copies the channel's ring and position to the saved set, and back.
  void save_state(int channel);
  void restore_state(int channel);

  std::int32_t look_ahead_samples = kInitialLookAhead;  // a: samples of response before its centre; the delay
  std::int32_t look_back_samples = kInitialLookBack;    // b: samples of response after its centre
  std::int32_t last_tap = kInitialLookAhead + kInitialLookBack;  // M = a + b, set at every process()

 private:
  // Taps, input copies and rings in one zero-filled block: a convolver whose
  // stage stays off never touches their pages.
  AlignedArray<float> storage_;

 public:
  float* taps;  // kRingLength; only taps 0 .. M are read
  // Per channel, this block's unfiltered (windowed) samples at their own index.
  float (*input_copy)[kRingLength];
  float (*ring)[kRingLength];
  float (*saved_ring)[kRingLength];
  std::int32_t position[kMaxPlanarChannels] = {};
  std::int32_t saved_position[kMaxPlanarChannels] = {};
};

}  // namespace orvalis
