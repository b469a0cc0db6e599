// Helpers shared by the stage tests, on top of the engine tests' own.
#pragma once

#include <complex>
#include <cstddef>
#include <vector>
#include <numbers>

#include "core/block_context.h"
#include "core/block_stage.h"
#include "support/test_support.h"
#include "core/window_masks.h"

namespace orvalis::test {

// Complex amplitude of `bin` in channel `channel` (0 left, 1 right) of N
// interleaved pairs: a cosine of amplitude A on the bin gives A.
inline std::complex<double> bin_amplitude(const std::vector<float>& pairs, int channel, int bin) {
  const std::size_t n = pairs.size() / 2;
  std::complex<double> sum = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const double phase = -2.0 * std::numbers::pi * bin * static_cast<double>(i) / static_cast<double>(n);
    sum += static_cast<double>(pairs[2 * i + channel]) * std::polar(1.0, phase);
  }
  return sum * (2.0 / static_cast<double>(n));
}

// Two channels of a test signal, one vector each.
using StereoSignal = std::vector<std::vector<float>>;

// Block `start` of `input` as the engine's framer hands it to a stage: N samples
// of each channel through the block window, planar (stride kPlanarStride).
inline void load_framed_block(const StereoSignal& input, std::size_t start, const BlockContext& context,
                              const WindowMasks& masks, float* block) {
  for (int c = 0; c < 2; ++c) {
    for (int j = 0; j < context.block_length; ++j) {
      block[c * kPlanarStride + j] = input[c][start + j] * masks.block_window[j];
    }
  }
}

// Runs a planar stage over `input` the way the engine frames and joins blocks:
// a block every hop through the block window, `process(block)` on it, then the
// block weighted by the crossfade table (W / F) and overlap-added, as the output
// side joins them. `after_block(index)` runs after each block.
template <typename Process, typename AfterBlock>
StereoSignal run_framed(const StereoSignal& input, const BlockContext& context, const WindowMasks& masks,
                        float* block, Process&& process, AfterBlock&& after_block) {
  const int n = context.block_length;
  StereoSignal output(2, std::vector<float>(input[0].size(), 0.0f));
  int index = 0;
  for (std::size_t start = 0; start + n <= input[0].size(); start += context.hop, ++index) {
    load_framed_block(input, start, context, masks, block);
    process(block);
    for (int c = 0; c < 2; ++c) {
      for (int j = 0; j < n; ++j) output[c][start + j] += block[c * kPlanarStride + j] * masks.crossfade[j];
    }
    after_block(index);
  }
  return output;
}

// End (exclusive) of the samples of a `length`-sample signal that two blocks
// join: the last block's tail has no successor.
inline int joined_end(const BlockContext& context, int length) {
  const int n = context.block_length;
  const int hop = context.hop;
  return (length - n) / hop * hop + n - context.overlap;
}

}  // namespace orvalis::test
