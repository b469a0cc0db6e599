// Helpers shared by the stage tests, on top of the engine tests' own.
#pragma once

#include <complex>
#include <cstddef>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <numbers>
#include <utility>
#include <vector>

#include "core/block_context.h"
#include "core/block_stage.h"
#include "core/chain_stage.h"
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

// One block through a planar stage's processing entry, as the chain calls it:
// `channels` planar channels at `block` (stride kPlanarStride). Without a
// channel-order byte the pass starts ascending; `spectrum_scratch` and
// `second_output` are given only to stages that use them.
inline void process_planar(ChainStage& stage, const BlockContext& context, float* block, int channels,
                           std::uint8_t* channel_order = nullptr, float* spectrum_scratch = nullptr,
                           float* second_output = nullptr) {
  std::uint8_t ascending = 0;
  StageIo io{block,        channels, kPlanarStride, nullptr, channel_order != nullptr ? channel_order : &ascending,
             spectrum_scratch, second_output};
  stage.process(context, io);
}

// One block through a pairs stage's processing entry: `*pairs` is the
// interleaved pair buffer, claimed from the context's pool; the stage may give
// it back and point *pairs at another pool buffer.
inline void process_pairs(ChainStage& stage, const BlockContext& context, float** pairs, float* spectrum_scratch) {
  std::uint8_t channel_order = 0;
  StageIo io{nullptr, 2, kPlanarStride, pairs, &channel_order, spectrum_scratch, nullptr};
  stage.process(context, io);
}

// Two channels of a test signal, one vector each.
using StereoSignal = std::vector<std::vector<float>>;

// Enough samples of a sum of sines, each given as {frequency, amplitude}, for
// `blocks` hops of `context` and one whole block; the right channel is the left
// times `right_gain`.
inline StereoSignal framed_tones(const BlockContext& context, std::initializer_list<std::pair<double, double>> parts,
                                 int blocks, double rate_hz, float right_gain = 1.0f) {
  const std::size_t length = static_cast<std::size_t>(context.hop) * blocks + context.block_length;
  StereoSignal s(2, std::vector<float>(length, 0.0f));
  for (std::size_t i = 0; i < length; ++i) {
    for (const auto& [hz, amplitude] : parts) {
      const float v = static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * hz * i / rate_hz));
      s[0][i] += v;
      s[1][i] += right_gain * v;
    }
  }
  return s;
}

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

// The packed half spectrum of an `n`-point block at `rate` whose bins below
// 200 Hz are loud (10000) and the rest quiet (1), or the other way round, with
// room after it for everything a band reaching 3.8 kHz asks at 200 Hz
// (nineteen times the block's Nyquist bin): the floats past the block are left
// for the caller to fill.
inline std::vector<float> bass_or_mids_spectrum(int n, float rate, bool bass_heavy) {
  std::vector<float> spectrum(40 * static_cast<std::size_t>(n) + 64);
  for (int k = 0; k <= n / 2; ++k) {
    const bool bass = static_cast<float>(k) * rate / static_cast<float>(n) < 200.0f;
    spectrum[2 * k] = bass == bass_heavy ? 10000.0f : 1.0f;
    spectrum[2 * k + 1] = 0.5f;
  }
  return spectrum;
}

}  // namespace orvalis::test
