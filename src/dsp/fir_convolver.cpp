/*
 * Runs each channel of a planar block through a direct-form FIR in place, one sample at a time,
 * with history kept in a power-of-two ring. process() settles the tap count and geometry, then
 * filters head, body and tail through filter_sample(). The delay line is saved before the tail and
 * restored after it, so a block moves the ring on by its length less the overlap. The unfiltered
 * input copy links one block's tail to the next block's head.
 */
#include "dsp/fir_convolver.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "core/assertion_log.h"
#include "core/block_context.h"
#include "core/window_masks.h"

namespace orvalis {

namespace {

constexpr std::size_t kFirChannelFloats = static_cast<std::size_t>(kMaxPlanarChannels) * FirConvolver::kRingLength;

}  // namespace

// Taps, copies, rings and positions all start at zero: the storage is fresh.
FirConvolver::FirConvolver()
    : storage_(make_aligned_array<float>(FirConvolver::kRingLength + 3 * kFirChannelFloats)),
      taps(storage_.get()),
      input_copy(reinterpret_cast<float (*)[kRingLength]>(taps + kRingLength)),
      ring(input_copy + kMaxPlanarChannels),
      saved_ring(ring + kMaxPlanarChannels) {}

void FirConvolver::clear_delay_lines() {
  std::memset(input_copy[0], 0, kFirChannelFloats * sizeof(float));
  std::memset(ring[0], 0, kFirChannelFloats * sizeof(float));
  std::memset(saved_ring[0], 0, kFirChannelFloats * sizeof(float));
  std::memset(position, 0, sizeof(position));
  std::memset(saved_position, 0, sizeof(saved_position));
}

// The rings keep their history, but with the copies zeroed the next head is rebuilt from its own
// crossfade share alone. last_tap follows the new look-around at the next process().
void FirConvolver::reset() {
  std::memset(input_copy[0], 0, kFirChannelFloats * sizeof(float));
  look_ahead_samples = kInitialLookAhead;
  look_back_samples = kInitialLookBack;
}

float FirConvolver::filter_sample(float sample, float* channel_ring, std::int32_t* channel_position) const {
  const std::int32_t pos = *channel_position;
  // Stored before the sum, so the newest sample meets taps[m]. The position moves on even when no
  // tap applies.
  channel_ring[pos] = sample;
  *channel_position = (pos + 1) & kRingMask;
  const int m = last_tap;
  if (m < 0) return 0.0f;
  // The window of M + 1 ring samples ending at pos, oldest first; it wraps at
  // most once, so it is read as at most two contiguous runs.
  const int start = (pos - m) & kRingMask;
  // With pos = 5 and m = 132, start is 3969: the first run reads 127 samples up to the ring's end,
  // the second reads slots 0 to 5.
  const int first_run = std::min(m + 1, kRingLength - start);
  float sum = 0.0f;
  const float* oldest = channel_ring + start;
  for (int i = 0; i < first_run; ++i) sum += taps[i] * oldest[i];
  for (int i = first_run; i <= m; ++i) sum += taps[i] * channel_ring[i - first_run];
  return sum;
}

void FirConvolver::save_state(int channel) {
  // ring[channel] is an array row, not a pointer, so sizeof covers all its samples.
  std::memcpy(saved_ring[channel], ring[channel], sizeof(ring[channel]));
  saved_position[channel] = position[channel];
}

void FirConvolver::restore_state(int channel) {
  std::memcpy(ring[channel], saved_ring[channel], sizeof(ring[channel]));
  position[channel] = saved_position[channel];
}

void FirConvolver::process(const BlockContext& context, float* block, int channels, std::uint8_t* channel_order) {
  last_tap = look_ahead_samples + look_back_samples;
  if (last_tap > kRingMask) {
    report_assertion(false, "FirConvolver: taps within the ring");
    last_tap = kRingMask;
  }
  const bool descending = *channel_order != 0;
  *channel_order = descending ? 0 : 1;

  const int n = context.block_length;
  const int overlap = context.overlap;
  // 2 * overlap <= n keeps head and tail apart, so the head's writes to the copy cannot reach the
  // tail entries it still reads.
  if (n < 1 || n > kRingLength || overlap < 0 || 2 * overlap > n || context.window_masks == nullptr) {
    report_assertion(false, "FirConvolver: block geometry within the ring");
    return;
  }
  const WindowMasks& masks = *context.window_masks;
  const float* window = masks.block_window;
  const float* crossfade = masks.crossfade;
  const float* inverse = masks.inverse;
  const int tail_start = n - overlap;

  const int count = std::clamp(channels, 0, kMaxPlanarChannels);
  for (int k = 0; k < count; ++k) {
    const int channel = descending ? count - 1 - k : k;
    float* x = block + static_cast<std::ptrdiff_t>(channel) * kPlanarStride;
    float* copy = input_copy[channel];
    float* line = ring[channel];
    std::int32_t* pos = &position[channel];

    // Head: the previous block's copy at n - L + j still holds its tail (this
    // block overwrites those indices only in its own tail, after the head).
    for (int j = 0; j < overlap; ++j) {
      copy[j] = x[j];
      const float unweighted = crossfade[j] * x[j] + crossfade[tail_start + j] * copy[tail_start + j];
      x[j] = filter_sample(unweighted, line, pos) * window[j];
    }
    for (int j = overlap; j < tail_start; ++j) {
      copy[j] = x[j];
      x[j] = filter_sample(x[j], line, pos);
    }
    // The next block starts again from here.
    save_state(channel);
    for (int j = tail_start; j < n; ++j) {
      // Copied before the in-place write, because the next head needs the unfiltered sample.
      copy[j] = x[j];
      x[j] = filter_sample(x[j] * inverse[j], line, pos) * window[j];
    }
    restore_state(channel);
  }
}

}  // namespace orvalis
