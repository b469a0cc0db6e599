// Integrated-loudness meter of the loudness normalisation passes (EBU R128 /
// ITU-R BS.1770).
//
// Every channel is brought to 48 kHz (LoudnessResampler) and K-weighted by the
// two BS.1770 biquad sections (48 kHz coefficients, double precision); the square
// of each weighted sample (as float) is summed per channel over 100 ms segments,
// and the last four segments form a 400 ms block. Every 100 ms of channel 1 the
// mean square over the blocks of channels 0 and 1 gives one block level (rms,
// 16-bit sample units), which is counted in a histogram of 2^21 half-unit bins.
// The gated loudness for any trial gain then follows from the counts alone
// (r128_gain_search.h), without another pass. Channels 0 to 7 take weights; only
// channels 0 and 1 enter the blocks.
//
// The first block is counted 500 ms into a pass (the one that ends with the
// first 400 ms is not); every later block covers the last 400 ms of both
// channels.
//
// Real-time contract: everything (the 16 MiB histogram, resampler tables) is
// allocated at construction; add_sample() does no allocation, no locking and no
// I/O. Per 48 kHz sample: two biquads and one accumulation; other rates add one
// (2h + 1)-tap dot product per 48 kHz sample. Main thread only: the bins are
// dithered by the output sequence of the shared pseudo-random generator.
#pragma once

#include <cstdint>
#include <memory>

#include "frontend/loudness_resampler.h"

namespace orvalis {

// LUFS = 20 log10(block rms in 16-bit sample units) - kLoudnessOffsetDb, for a
// block whose two channels carry that rms. Held in single precision.
inline constexpr float kLoudnessOffsetDb = 87.99615f;

class LoudnessMeter {
 public:
  static constexpr int kChannels = 8;
  static constexpr int kMeterRateHz = ResamplerKernel::kMeterRateHz;
  static constexpr int kBlockSamples = 19200;  // 400 ms at 48 kHz
  static constexpr int kHopSamples = 4800;     // 100 ms at 48 kHz
  static constexpr int kHistogramBins = 1 << 21;
  static constexpr int kSegmentsPerBlock = kBlockSamples / kHopSamples;

  LoudnessMeter();
  ~LoudnessMeter();
  LoudnessMeter(const LoudnessMeter&) = delete;
  LoudnessMeter& operator=(const LoudnessMeter&) = delete;

  // Weights in dB per channel; -90 dB or less silences the channel.
  void set_channel_weights(const float (&weights_db)[kChannels]);

  // The front end's set-up: 0 dB on every channel, +1.5 dB on channels 3 and 4
  // (the surround pair), channel 5 (the low-frequency channel) silenced; then a
  // reset.
  void set_up_for_programme();

  // Clears the histogram, the block sums and timing and the K-weighting state,
  // and forgets the rate, so that the next sample restarts the resamplers. Called
  // at the start of every pass.
  void reset();

  // One sample (16-bit scale) of `channel` at input rate `rate_hz`. Channels 8 and
  // above are ignored.
  void add_sample(int rate_hz, float sample, int channel) {
    if (static_cast<unsigned>(channel) >= static_cast<unsigned>(kChannels)) return;
    const float x = sample * linear_weight_[channel];
    if (rate_hz == kMeterRateHz) {
      weigh_sample(x, channel);
      return;
    }
    if (rate_hz != rate_hz_) change_rate(rate_hz);
    resamplers_[channel].push(kernel_, x, [this, channel](float y) { weigh_sample(y, channel); });
  }

  // Counts per bin; bin i stands for a block rms of i / 2 in 16-bit sample units.
  const std::uint64_t* histogram() const { return histogram_.get(); }
  // One past the highest bin counted since the reset (0 when none): the search
  // need not look further.
  int used_bins() const { return used_bins_; }
  std::uint64_t blocks_counted() const { return blocks_counted_; }

 private:
  struct Biquad {
    double b0, b1, b2, a1, a2;
  };
  struct BiquadState {
    double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;
  };

  static double run_biquad(const Biquad& f, BiquadState& s, double x) {
    // The feedback terms come last, y[n-1] last of all: the chain from one output
    // to the next is then one multiplication and one subtraction long.
    const double y = f.b0 * x + f.b1 * s.x1 + f.b2 * s.x2 - f.a2 * s.y2 - f.a1 * s.y1;
    s.x2 = s.x1;
    s.x1 = x;
    s.y2 = s.y1;
    s.y1 = y;
    return y;
  }

  // K-weighting, the segment sum and, on channel 1 every 100 ms, one block.
  void weigh_sample(float x, int channel) {
    const double shelved = run_biquad(kHighShelf, shelf_state_[channel], x);
    const double weighted = run_biquad(kHighPass, highpass_state_[channel], shelved);
    const float stored = static_cast<float>(weighted);
    ChannelBlocks& blocks = blocks_[channel];
    blocks.segment_sum += static_cast<double>(stored) * stored;
    if (++blocks.segment_position < kHopSamples) return;
    close_segment(channel);
  }

  // Per channel: the sums of squares of the last four 100 ms segments and the one
  // being filled.
  struct ChannelBlocks {
    double segment_sums[kSegmentsPerBlock] = {};
    double segment_sum = 0.0;
    int segment_position = 0;  // samples in the current segment
    int segment_index = 0;     // where the current segment's sum goes
  };

  void close_segment(int channel);

  void change_rate(int rate_hz);
  void measure_block();

  static constexpr Biquad kHighShelf{1.53512486, -2.691696189, 1.198392811, -1.690659293, 0.7324807742};
  static constexpr Biquad kHighPass{1.0, -2.0, 1.0, -1.990047455, 0.9900722504};

  float linear_weight_[kChannels] = {1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f};
  ResamplerKernel kernel_;
  LoudnessResampler resamplers_[kChannels];
  BiquadState shelf_state_[kChannels];
  BiquadState highpass_state_[kChannels];
  ChannelBlocks blocks_[kChannels];
  bool blocks_filled_ = false;  // channel 1 has completed 400 ms: blocks are counted
  std::unique_ptr<std::uint64_t[]> histogram_;
  int used_bins_ = 0;
  std::uint64_t blocks_counted_ = 0;
  int rate_hz_ = -1;  // of the resamplers; -1 until the first sample after a reset
};

}  // namespace orvalis
