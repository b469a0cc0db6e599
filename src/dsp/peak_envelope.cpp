#include "dsp/peak_envelope.h"

#include <algorithm>
#include <cstring>

namespace orvalis {

namespace {

constexpr int kSlotMask = PeakEnvelope::kPeakSlots - 1;

}  // namespace

PeakEnvelope::PeakEnvelope() = default;

void PeakEnvelope::configure() {
  block_reciprocal = block_length > 0 ? 1.0f / static_cast<float>(block_length) : 0.0f;
  ramp_blocks = block_length > 0 ? (window / block_length) / 2 : 0;
  ramp_reciprocal = ramp_blocks > 0 ? 1.0f / static_cast<float>(ramp_blocks) : 0.0f;
  const std::int32_t length = std::clamp(window / 2, 1, kDelayCapacity);
  if (length == delay_length) return;
  delay_length = length;
  delay_mask = length - 1;
  std::fill(delay, delay + length, 0.0f);
  std::fill(snapshot_delay_, snapshot_delay_ + length, 0.0f);
  block_counter = -1;
  write_index = 0;
  peak_index = 0;
  snapshot_counter_ = -1;
  snapshot_write_index_ = 0;
  snapshot_peak_index_ = 0;
  std::fill(peaks, peaks + kPeakSlots, 0.0f);
  level = 0.0f;
  step = 0.0f;
}

void PeakEnvelope::save_state() {
  snapshot_counter_ = block_counter;
  snapshot_write_index_ = write_index;
  std::memcpy(snapshot_delay_, delay, sizeof(float) * static_cast<std::size_t>(delay_length));
  std::memcpy(snapshot_peaks_, peaks, sizeof peaks);
  snapshot_peak_index_ = peak_index;
}

void PeakEnvelope::restore_state() {
  block_counter = snapshot_counter_;
  write_index = snapshot_write_index_;
  std::memcpy(delay, snapshot_delay_, sizeof(float) * static_cast<std::size_t>(delay_length));
  std::memcpy(peaks, snapshot_peaks_, sizeof peaks);
  peak_index = snapshot_peak_index_;
}

// A block boundary: the peak of the last B samples joins the ring, the ring is
// shaped by the attack and release ramps, and the level heads for the new target
// over the next B samples.
void PeakEnvelope::close_block() {
  const int n = ramp_blocks;
  const int q = peak_index;

  float largest = 0.0f;
  float smallest = 0.0f;
  for (int i = 1; i <= block_length; ++i) {
    const float v = delay[(write_index - i) & delay_mask];
    largest = std::max(largest, v);
    smallest = std::min(smallest, v);
  }
  const float f = std::max(largest * positive_scale, -smallest * negative_scale);
  peaks[q] = f;

  // Attack: the blocks before the new one rise along a line towards its peak,
  // bent upwards by any slot that stands above the line but below the line to
  // full scale.
  if (n > 1) {
    float u = 0.0f;
    float t = kFullScale;
    float slope = f * ramp_reciprocal;
    const float t_increment = (f - kFullScale) * ramp_reciprocal;
    for (int j = 1; j < n; ++j) {
      float& v = peaks[(q - n + j) & kSlotMask];
      u += slope;
      t += t_increment;
      if (v <= u) {
        v = u;
      } else if (v < t) {
        u = v;
        slope = (f - v) / static_cast<float>(n - j);
      }
    }
  }

  // Release: the slots after block q - n fall along a line from its peak to 0.
  {
    const float m = peaks[(q - n) & kSlotMask];
    float u = 0.0f;
    float t = kFullScale;
    float slope = m * ramp_reciprocal;
    const float t_increment = (m - kFullScale) * ramp_reciprocal;
    for (int k = n - 1; k >= 1; --k) {
      float& v = peaks[(q - n + k) & kSlotMask];
      u += slope;
      t += t_increment;
      if (v <= u) {
        v = u;
      } else if (v < t) {
        u = v;
        slope = (m - v) / static_cast<float>(k);
      }
    }
  }

  float target = std::max({peaks[(q - n + 1) & kSlotMask], peaks[(q - n + 2) & kSlotMask], 0.0f});
  // Later blocks of the window may hold the target up to the present level, never
  // above it.
  const float ceiling = kFullScale + level;
  for (int k = n - 1; k >= 3; --k) {
    const float v = peaks[(q - n + k) & kSlotMask];
    if (v > target && target < ceiling) target = std::min(ceiling, v);
  }

  peak_index = (q + 1) & kSlotMask;
  step = (std::max(target - kFullScale, 0.0f) - level) * block_reciprocal;
}

float PeakEnvelope::process(float x, float* gain) {
  const float a = delay[write_index];
  delay[write_index] = x;
  if (block_counter + 1 < block_length) {
    ++block_counter;
  } else {
    block_counter = 0;
    close_block();
  }
  level += step;
  write_index = (write_index + 1) & delay_mask;
  const float g = kFullScale / (kFullScale + level);
  *gain = g;
  return difference_output ? a - g * a : g * a;
}

}  // namespace orvalis
