#include "stages/channel_delay.h"

#include <algorithm>
#include <cmath>

#include "core/block_context.h"
#include "core/window_masks.h"

namespace orvalis {

ChannelDelay::ChannelDelay(const ChannelDelaySettings* settings)
    : settings_(settings),
      copy_(make_aligned_array<float>(kPlanarStride)),
      ring_(make_aligned_array<float>(kRingSamples)) {}

void ChannelDelay::reset() {
  std::fill(copy_.get(), copy_.get() + kPlanarStride, 0.0f);
  std::fill(ring_.get(), ring_.get() + kRingSamples, 0.0f);
  position = 0;
}

std::int32_t ChannelDelay::delay_samples(float delay_seconds, float rate_hz, std::int32_t overlap) {
  const float samples = std::fabs(delay_seconds) * rate_hz;
  if (!(samples >= 1.0f)) return 0;  // below one sample, or not a number
  const std::int32_t limit = std::min(kMaxDelaySamples, kRingSamples - std::max(overlap, 1));
  if (samples >= static_cast<float>(limit)) return limit;
  return static_cast<std::int32_t>(samples);
}

void ChannelDelay::process(const BlockContext& context, float* block, int channels) {
  rate = context.rate;
  const float t = settings_->StAzChan;
  const std::int32_t delay = delay_samples(t, rate, context.overlap);
  if (delay == 0 || channels < 2) return;

  float* x = block + (t > 0.0f ? kPlanarStride : 0);
  float* copy = copy_.get();
  float* ring = ring_.get();
  const int n = context.block_length;
  const int overlap = context.overlap;
  const WindowMasks& masks = *context.window_masks;
  const float* window = masks.block_window;
  const float* crossfade = masks.crossfade;
  const float* inverse = masks.inverse;
  std::int32_t pos = position;

  // Head: the unweighted overlap, rebuilt from the previous block's raw tail and
  // this block's raw head; this block's raw tail is kept for the next head.
  for (int j = 0; j < overlap; ++j) {
    const int k = n - overlap + j;
    ring[pos] = crossfade[k] * copy[k] + crossfade[j] * x[j];
    copy[k] = x[k];
    x[j] = ring[(pos - delay) & kRingMask] * window[j];
    pos = (pos + 1) & kRingMask;
  }
  for (int j = overlap; j < n - overlap; ++j) {
    ring[pos] = x[j];
    x[j] = ring[(pos - delay) & kRingMask] * window[j];
    pos = (pos + 1) & kRingMask;
  }
  // Tail: written ahead of the position, which stays put, so the next head
  // replaces these entries with the rebuilt overlap.
  for (int i = 0; i < overlap; ++i) {
    const int j = n - overlap + i;
    ring[(pos + i) & kRingMask] = x[j] * inverse[j];
    x[j] = ring[(pos + i - delay) & kRingMask] * window[j];
  }
  position = pos;
}

void ChannelDelay::process(const BlockContext& context, StageIo& io) {
  if (io.channels >= 2) process(context, io.block, io.channels);
}

}  // namespace orvalis
