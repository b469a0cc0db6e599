#include "frontend/loudness_meter.h"

#include <algorithm>
#include <cmath>

#include "core/random.h"

namespace orvalis {

LoudnessMeter::LoudnessMeter() : histogram_(new std::uint64_t[kHistogramBins]()) {}

LoudnessMeter::~LoudnessMeter() = default;

void LoudnessMeter::set_channel_weights(const float (&weights_db)[kChannels]) {
  for (int i = 0; i < kChannels; ++i) {
    linear_weight_[i] =
        weights_db[i] >= -90.0f ? static_cast<float>(std::pow(10.0, static_cast<double>(weights_db[i]) * 0.05)) : 0.0f;
  }
}

void LoudnessMeter::set_up_for_programme() {
  float weights_db[kChannels] = {};
  weights_db[3] = 1.5f;
  weights_db[4] = 1.5f;
  weights_db[5] = -99.0f;
  set_channel_weights(weights_db);
  reset();
}

void LoudnessMeter::reset() {
  rate_hz_ = -1;
  std::fill(histogram_.get(), histogram_.get() + kHistogramBins, std::uint64_t{0});
  used_bins_ = 0;
  blocks_counted_ = 0;
  std::fill(blocks_, blocks_ + kChannels, ChannelBlocks{});
  blocks_filled_ = false;
  std::fill(shelf_state_, shelf_state_ + kChannels, BiquadState{});
  std::fill(highpass_state_, highpass_state_ + kChannels, BiquadState{});
}

void LoudnessMeter::change_rate(int rate_hz) {
  rate_hz_ = rate_hz;
  kernel_.configure(rate_hz);
  // Every channel restarts together, with an empty ring: nothing of an earlier
  // pass leaks into the first outputs of this one.
  for (LoudnessResampler& resampler : resamplers_) resampler.restart();
}

void LoudnessMeter::close_segment(int channel) {
  ChannelBlocks& blocks = blocks_[channel];
  blocks.segment_sums[blocks.segment_index] = blocks.segment_sum;
  blocks.segment_sum = 0.0;
  blocks.segment_position = 0;
  if (++blocks.segment_index == kSegmentsPerBlock) blocks.segment_index = 0;
  if (channel != 1) return;
  // Channel 1 keeps the block time. The block that ends with its first 400 ms is
  // not counted: counting starts with the next segment, 500 ms into the pass.
  if (blocks_filled_) measure_block();
  if (blocks.segment_index == 0) blocks_filled_ = true;
}

void LoudnessMeter::measure_block() {
  // Channel 0 is fed first in every frame, so its segment ended with this one.
  double sum_of_squares = 0.0;
  for (int channel = 0; channel < 2; ++channel) {
    const double* sums = blocks_[channel].segment_sums;
    sum_of_squares += (sums[0] + sums[1]) + (sums[2] + sums[3]);
  }
  const double mean_square = sum_of_squares / (2.0 * kBlockSamples);
  const double rms = std::sqrt(mean_square);
  // The random part spreads each level evenly over its half-unit bin, so that the
  // bin index is an unbiased estimate of twice the rms.
  const double position = 2.0 * rms + static_cast<double>(next_output_random()) / 32768.0;
  // Written so that a NaN level (only a broken stage could produce one) lands in bin 0.
  int index = 0;
  if (position >= kHistogramBins - 1) {
    index = kHistogramBins - 1;
  } else if (position > 0.0) {
    index = static_cast<int>(position);
  }
  ++histogram_[index];
  ++blocks_counted_;
  used_bins_ = std::max(used_bins_, index + 1);
}

}  // namespace orvalis
