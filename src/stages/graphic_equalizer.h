// Graphic equaliser: a user-drawn gain curve in dB over a logarithmic frequency
// axis (10 Hz .. 24 kHz), applied to every channel of the block by multiplying
// its FFT bins with real gains, so magnitudes change and phases do not.
//
// The curve (a CurveBlock of up to 256 points) is resampled once per build to
// one dB value per bin of the block's own FFT size: a raised-cosine weighted
// average across each bin's neighbourhood, or with the curve's mode the smaller
// (-1) or larger (1) of that average and the value at the bin's frequency. The
// result is slope-limited (2 dB per bin at N = 4096, more for smaller N, so a
// step in the curve becomes a ramp and the filter's impulse response stays
// short), then turned into linear gains. Each block is filtered by itself; the
// engine's windowed overlapping blocks join them.
//
// Bin i of N points is at i * rate / N Hz. N is at most kMaxSize (order 12).
//
// Real-time contract: the constructor allocates nothing beyond the object.
// process() rebuilds the tables only when the curve's revision, the rate or the
// block size changed since the last build; only a build computes logarithms,
// cosines and powers. Per block each channel costs one FFT pair and one real
// multiplication per bin; nothing is allocated, locked or written to files.
// Block thread only; the work area (one of the chain's per-channel areas) and
// its FFT work buffer are shared with other stages and used only inside a call.
#pragma once

#include <cstdint>

#include "core/chain_stage.h"
#include "records/curve_block.h"

namespace orvalis {

struct BlockContext;

class GraphicEqualizer final : public ChainStage {
 public:
  static constexpr int kInitialOrder = 12;
  static constexpr int kMaxOrder = 12;
  static constexpr int kMaxSize = 1 << kMaxOrder;
  static constexpr int kTableBins = kMaxSize / 2 + 1;  // bins 0 .. N/2

  // `curve` is the engine's EqPeq block and must outlive the stage.
  GraphicEqualizer(float* work_area, void* fft_work_buffer, const CurveBlock* curve);
  ~GraphicEqualizer() override = default;

  // Nothing to do: the tables follow the curve, the rate and the block size.
  void reset() override;

  // The chain's entry: see core/chain_stage.h.
  // The planar block, channel by channel.
  void process(const BlockContext& context, StageIo& io) override;

  // Rebuilds the dB and gain tables when the curve's revision, `rate` or the
  // stage's N differ from those of the last build.
  void rebuild_gains(const CurveBlock& curve_block);

  // Number of builds since construction; lets owners and tests see that an
  // unchanged curve cost nothing.
  std::int64_t build_count() const { return build_count_; }

  // Largest linear gain of the current table (1.0 before the first build); the
  // chain scales its reference level by it.
  float largest_gain = 1.0f;
  float gain_db[kTableBins] = {};  // per bin 0 .. N/2
  std::int32_t built_revision = 0;
  float built_rate = -1.0f;
  std::int32_t built_size = -1;
  float gain[kTableBins] = {};     // linear, per bin 0 .. N/2
  const CurveBlock* curve;

 private:
  // Filters `channels` planar channels (stride kPlanarStride) of the context's
  // block_length samples in place. Channels run in the order the byte gives
  // (0 ascending, 1 descending); the byte is inverted first, also with no
  // channel (a null pointer means ascending). `reserved` is always 0 and kept
  // for the chain's common call shape of per-channel stages. A block order
  // outside 1 .. kMaxOrder is reported to the assertion log and passes the
  // block unchanged.
  void process(const BlockContext& context, float* planar, int channels, std::uint8_t* channel_order,
               int reserved = 0);

  std::int64_t build_count_ = 0;
};

}  // namespace orvalis
