/*
 * Scales each stereo pair by a running gain that drops when the detected level would pass full
 * scale, then creeps back towards SiMaxVol. The chain's process() stores the overlap and window
 * tables that the pair-buffer process() reads, so they must be set before it runs. Between blocks
 * the envelope waits in the carried fields and the detector's fading half in detector_tail.
 */
#include "dynamics/singleband_compressor.h"

#include <algorithm>
#include <cmath>

#include "core/setting_bounds.h"
#include "core/assertion_log.h"
#include "core/block_context.h"
#include "core/window_masks.h"

namespace orvalis {

namespace {

const SinglebandCompressorSettings kDefaultCompressorSettings{};

}  // namespace

SinglebandCompressor::SinglebandCompressor(const SinglebandCompressorSettings* settings_record)
    : settings(settings_record) {
  report_assertion(settings_record != nullptr, "SinglebandCompressor: settings record given");
  if (settings == nullptr) settings = &kDefaultCompressorSettings;
  reset();
}

void SinglebandCompressor::reset() {
  frames_running = 0;
  envelope_gain = 1.0f;
  release_ramp = 1.0f;
  carried_gain = 1.0f;
  carried_release_ramp = 1.0f;
}

void SinglebandCompressor::clear_gains() {
  envelope_gain = 1.0f;
  carried_gain = 1.0f;
  release_ramp = 0.0f;
  carried_release_ramp = 0.0f;
}

void SinglebandCompressor::process(const BlockContext& context, StageIo& io) {
  overlap = context.overlap;
  crossfade_weight = context.window_masks->crossfade;
  unwindow_weight = context.window_masks->soft_inverse_split;
  process(*io.pairs, context.block_length);
  *io.channel_order = 0;
}

// The above-top limiter's share of full scale: from 0 (off) to 1, what the
// control offers; NaN gives 1. Below -1 the make-up gain's root is NaN, and
// far above 1 the make-up gain lifts the programme to full scale.
static float above_top_limit(float value) { return std::fmax(std::fmin(value, 1.0f), 0.0f); }

// Runs once per sample, left then right, so the rates count samples and right meets the gain left
// has just changed. With SiCoLi 0, decay 0.5 and full scale 32768, a peak of 65536 at gain 1 aims
// for 0.5 and lands at 0.75 before the recovery below.
void SinglebandCompressor::envelope_step(float detected, float full_scale) {
  const SinglebandCompressorSettings& s = *settings;
  const float e = std::fabs(detected) + above_top_limit(s.SiCoLi) * full_scale;
  if (full_scale < envelope_gain * e) {
    const float decay = unit_coefficient(s.SiDownSp);
    envelope_gain = decay * (full_scale / e) + (1.0f - decay) * envelope_gain;
    if (envelope_gain < s.gain_floor) {
      // At the floor the ramp is not restarted, so recovery goes on at its present speed.
      envelope_gain = s.gain_floor;
    } else {
      release_ramp = 0.0f;
    }
  }
  const float attack = unit_coefficient(s.SiUpSp);
  // At attack 0.01 the ramp needs 50 steps from 0 to 1, so recovery eases in.
  release_ramp = std::min(release_ramp + 2.0f * attack, 1.0f);
  const float u = attack * release_ramp;
  envelope_gain = (1.0f - u) * envelope_gain + u * s.SiMaxVol;
}

void SinglebandCompressor::process(float* samples, int count) {
  // With overlap the live gain has already run through the frames repeated here, so it steps back
  // to the carried state.
  envelope_gain = carried_gain;
  release_ramp = carried_release_ramp;
  if (count < 1) return;
  if (count > kTailPairs) {
    report_assertion(false, "SinglebandCompressor::process: count <= 4104");
    count = kTailPairs;
  }
  const SinglebandCompressorSettings& s = *settings;
  const float makeup = std::sqrt(above_top_limit(s.SiCoLi) + 1.0f);
  const int head = std::clamp(overlap, 0, count);
  const float full_scale = static_cast<float>(s.full_scale);
  const float* cross = crossfade_weight;
  const float* unwindow = unwindow_weight;
  // Without overlap no frame of this block repeats in the next one: the state
  // after the last frame carries over.
  const int carry_at = head > 0 ? count - head : count - 1;

  for (int i = 0; i < count; ++i) {
    const float x_left = samples[2 * i];
    const float x_right = samples[2 * i + 1];
    float d_left;
    float d_right;
    if (i < head) {
      // These reads finish before the first write at i = head, so the tail is still the previous
      // block's; its slots line up only if that block had the same count.
      d_left = x_left * cross[i] + detector_tail[2 * (count - head + i)];
      d_right = x_right * cross[i] + detector_tail[2 * (count - head + i) + 1];
    } else {
      d_left = x_left * unwindow[i];
      d_right = x_right * unwindow[i];
      detector_tail[2 * i] = x_left * cross[i];
      detector_tail[2 * i + 1] = x_right * cross[i];
    }
    envelope_step(d_left, full_scale);
    samples[2 * i] = x_left * envelope_gain * makeup;
    envelope_step(d_right, full_scale);
    samples[2 * i + 1] = x_right * envelope_gain * makeup;
    // For count 4096 and head 1024 this is frame 3072.
    if (head > 0 && i == carry_at) {
      carried_gain = envelope_gain;
      carried_release_ramp = release_ramp;
    }
  }
  if (head == 0) {
    carried_gain = envelope_gain;
    carried_release_ramp = release_ramp;
  }
}

}  // namespace orvalis
