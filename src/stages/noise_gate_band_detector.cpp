#include "stages/noise_gate_band_detector.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace orvalis {

namespace {

// A clip position at or above this never clips (band 1's default is exactly 20).
constexpr float kNoClipPosition = 20.0f;
// The clip limit follows the block window only partly: lim = T f (0.8 F + 0.2).
constexpr float kClipWindowShare = 0.8f;
constexpr float kClipFloorShare = 0.2f;
// The recovery ramp grows four times as fast as the recovery itself.
constexpr float kRampRateFactor = 4.0f;

}  // namespace

NoiseGateBandDetector::NoiseGateBandDetector() { reset(); }

void NoiseGateBandDetector::reset() {
  for (int slot = 0; slot < kSlots; ++slot) {
    for (int channel = 0; channel < kChannels; ++channel) {
      gain[slot][channel] = 1.0f;
      ramp[slot][channel] = 1.0f;
      saved_gain[slot][channel] = 1.0f;
      saved_ramp[slot][channel] = 1.0f;
    }
  }
}

void NoiseGateBandDetector::restart_saved_state() {
  for (int slot = 0; slot < kSlots; ++slot) {
    for (int channel = 0; channel < kChannels; ++channel) {
      saved_gain[slot][channel] = gain[slot][channel];
      saved_ramp[slot][channel] = 0.0f;
    }
  }
}

void NoiseGateBandDetector::run(const Block& block, const NoiseGateSettings& settings) {
  std::memcpy(gain, saved_gain, sizeof(gain));
  std::memcpy(ramp, saved_ramp, sizeof(ramp));

  const int n = block.length;
  const int overlap = std::clamp(block.overlap, 0, n);
  // With no overlap this is N: the state is never saved and every block starts
  // again from the last saved state.
  const int save_at = n - overlap;
  const float* wa = block.block_window;
  const float* wx = block.crossfade;
  const bool clip_switch = settings.clip_on != 0;
  const float bias = settings.level_bias;

  for (int slot = 1; slot < kSlots; ++slot) {
    const int band_offset = (slot - 1) * block.band_stride_floats;
    const float* x_pairs = block.current + band_offset;
    const float* previous_pairs = block.previous + band_offset;
    float* out_pairs = block.estimates + band_offset;
    const float level = block.band_level[slot];
    const float recovery = settings.recovery_speed[slot];
    const float ramp_step = kRampRateFactor * recovery;
    const float reduction = settings.reduction_speed[slot];
    const float clip_position = settings.clip_position[slot];
    const bool clips = clip_switch && clip_position < kNoClipPosition;

    for (int channel = 0; channel < kChannels; ++channel) {
      float g = gain[slot][channel];
      float h = ramp[slot][channel];
      for (int j = 0; j < n; ++j) {
        const float x = x_pairs[2 * j + channel];
        float detected;
        float weight;
        if (j < overlap) {
          // The unweighted signal of the overlap head: this block and the
          // previous block's samples of the same instant, cross-faded.
          detected = x * wx[j] + previous_pairs[2 * (n - overlap + j) + channel] * wx[n - overlap + j];
          weight = 1.0f;
        } else {
          detected = x;
          weight = wx[j];
        }
        const float limit = level * weight;
        const float envelope = (std::fabs(detected) + bias * level * weight) * g;
        if (envelope > limit) {
          g = g * ((1.0f - reduction) + reduction * (limit / envelope));
          h = 0.0f;
        }
        h = std::min(h + ramp_step, 1.0f);
        g = g * (1.0f - h * recovery) + h * recovery;

        float estimate = x * g;
        if (clips) {
          const float clip_limit = level * clip_position * (kClipWindowShare * wa[j] + kClipFloorShare);
          if (std::fabs(estimate) > clip_limit) estimate = std::copysign(clip_limit, estimate);
        }
        out_pairs[2 * j + channel] = estimate;
        if (j == save_at) {
          saved_gain[slot][channel] = g;
          saved_ramp[slot][channel] = h;
        }
      }
      gain[slot][channel] = g;
      ramp[slot][channel] = h;
    }
  }
}

}  // namespace orvalis
