// Lets a stage be heard by what it removes, without the stage's help.
//
// begin() saves the planar block before the wrapped stage; end() replaces the
// block by saved input x gain - processed output. A stage that changes nothing,
// wrapped with gain 1, gives silence; a stage that multiplies by g gives
// input x (gain - g).
//
// The saved copy is a scratch buffer labelled "DIFF_MUS" from `pool`, held only
// between begin() and end() of one wrapped stage. When the pool has no buffer
// to give (it reports that to the assertion log) nothing is saved and end() does
// nothing, so the stage is heard normally for that block.
//
// Real-time contract: no allocation, lock or I/O; block thread only. The owner
// calls start_block() (or writes pool, block_length and channel_count) at the
// start of every block, after the pool's reset. Planar layout: channel c starts
// at kPlanarStride * c floats; block_length is clamped to kPlanarStride and
// channel_count to kMaxPlanarChannels.
#pragma once

#include <cstdint>

#include "core/block_stage.h"

namespace orvalis {

class ScratchPool;

class DifferenceMonitor : public BlockStage {
 public:
  DifferenceMonitor() = default;
  // Returns a buffer still held to `pool`.
  ~DifferenceMonitor() override;

  // pool, block_length and channel_count for this block. Also forgets a save
  // left over from an earlier block: the pool's reset has reclaimed its buffer,
  // which may be lent to another holder now.
  void start_block(ScratchPool* scratch_pool, int samples_per_channel, int channels);

  // With `active` and nothing saved yet: claims "DIFF_MUS" and copies
  // block_length samples of each of channel_count channels into it. A second
  // begin() before end() keeps the first save.
  void begin(const float* block, bool active);
  // With a save: block[c][i] = saved[c][i] * gain - block[c][i] for every saved
  // channel and sample, then releases the buffer.
  void end(float* block, float gain);

  bool is_saving() const { return saved != nullptr; }

  float* saved = nullptr;
  ScratchPool* pool = nullptr;
  std::int32_t block_length = 0;   // samples per channel
  std::int32_t channel_count = 0;

 private:
  int clamped_length() const;
  int clamped_channels() const;
};

}  // namespace orvalis
