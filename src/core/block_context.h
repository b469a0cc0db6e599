// What every stage is given with each block.
//
// Only the engine's reconfiguration writes a context (and WindowMasks::update its
// hop); stages read it. The channel count is passed to the stages separately.
#pragma once

#include <cstdint>

namespace orvalis {

class ScratchPool;
class WindowMasks;

struct BlockContext {
  BlockContext(WindowMasks* masks, ScratchPool* pool) : window_masks(masks), scratch_pool(pool) {}

  std::int32_t block_length = 0;  // samples per channel, 2^block_order
  std::int32_t overlap = 0;       // samples shared by consecutive blocks: 8 * floor(block_length / 16 * quality)
  std::int32_t overlap_end = 0;   // always equal to overlap
  float quality = 0.0f;           // the engine's GlobQual value
  std::int32_t block_order = 0;
  float rate = 0.0f;              // sample rate of the block, Hz
  WindowMasks* window_masks;      // window tables of this block geometry
  ScratchPool* scratch_pool;      // temporary buffers for one call
  std::int32_t hop = 0;           // block_length - overlap: new samples per block
};

}  // namespace orvalis
