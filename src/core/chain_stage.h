// The one shape every stage of the processing chain has.
//
// A chain stage is driven by three calls, always in this order within a block:
//
//   configure(inputs)   only stages with per-block inputs: a nested
//                       `BlockInputs` struct (switches and levels the chain takes
//                       from its snapshot: difference output, drive offset, clip
//                       level, cut-off ...). The values hold until the next
//                       configure(); a stage never reads the chain's snapshot.
//   prepare(context)    follows the context's sample rate and block order. Every
//                       process() calls it first, so an owner never writes `rate`
//                       or `order`; the chain calls it on its own only where a
//                       stage must have the block geometry before its first use.
//   process(context, io)
//                       one block through the one I/O description below.
//
// The stage's layout() tells the owner which buffer process() works on: the
// planar block, or the interleaved pair buffer `*io.pairs`. For a pairs stage
// the owner interleaves channels 0 and 1 into *io.pairs before the call and
// splits them back afterwards (ProcessingChain does this in one place).
//
// The channel-order byte alternates the direction of per-channel passes from one
// pass to the next. A stage that walks channels one by one inverts it as it goes;
// a stage that works on the pair as a whole restarts it at 0.
//
// Real-time contract: configure(), prepare() and process() allocate nothing,
// lock nothing and do no I/O; temporary buffers come from the context's scratch
// pool and are given back within the call. Block thread only; a stage that fans
// out to the worker pool waits for its shares inside process().
#pragma once

#include <cstdint>

#include "core/block_context.h"
#include "core/block_stage.h"

namespace orvalis {

class ScratchPool;

// Where one block is and what a stage may use while it processes it.
struct StageIo {
  float* block = nullptr;  // planar: channel c at block + c * stride, block_length samples each
  int channels = 0;
  int stride = kPlanarStride;
  // The chain's interleaved pair buffer (channels 0 and 1, 2 * block_length
  // floats), claimed from the scratch pool by the owner. A pairs stage may give
  // it back to the pool and point *pairs at another pool buffer it claimed.
  float** pairs = nullptr;
  std::uint8_t* channel_order = nullptr;
  float* spectrum_scratch = nullptr;  // room for one packed two-channel spectrum of the largest block
  // Planar destination for a stage that can write its result elsewhere; null:
  // in place.
  float* second_output = nullptr;
};

enum class StageLayout : std::uint8_t { planar, pairs };

class ChainStage : public BlockStage {
 public:
  virtual StageLayout layout() const { return StageLayout::planar; }

  // Takes the context's rate and, when it differs, its block order (through
  // change_order()).
  virtual void prepare(const BlockContext& context);

  virtual void process(const BlockContext& context, StageIo& io) = 0;
};

}  // namespace orvalis
