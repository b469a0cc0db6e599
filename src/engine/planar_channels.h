// Channels of the chain's planar block buffers (stride kPlanarStride) and the
// order per-channel passes walk them in.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/block_stage.h"

namespace orvalis {

// Channel c of a planar buffer.
inline float* planar_channel(float* planar, int c) { return planar + static_cast<std::size_t>(c) * kPlanarStride; }

// Channels in the order the channel-order byte gives (0 ascending, 1 descending);
// the byte is inverted afterwards, so the next per-channel pass starts with the
// channel this one touched last.
template <typename F>
void for_each_channel(int channels, std::uint8_t* channel_order, F&& f) {
  if (*channel_order == 0) {
    for (int c = 0; c < channels; ++c) f(c);
  } else {
    for (int c = channels - 1; c >= 0; --c) f(c);
  }
  *channel_order ^= 1;
}

}  // namespace orvalis
