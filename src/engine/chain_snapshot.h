// The per-block copy of the switches and values that decide which stages run.
//
// take_chain_snapshot() fills it from the settings and the reconfiguration's
// derived values right before every block (the stage switches through the
// chain's table, engine/chain_table.h), so a settings change made between
// blocks takes effect at the next block as a whole. Pure data; the block thread
// writes and reads it.
#pragma once

#include <cstdint>

namespace orvalis {

// The longest lossy-compression emphasis time the curve filters are given:
// 50 us, the shorter of the FM emphasis times, a little past the control's end
// (30 us), where the programme still sounds as at that end. Longer times lift
// the treble ahead of the clipper so far that the clipped block comes out as
// noise (at 1 ms over 20 dB louder, a fifth of the samples near full scale).
inline constexpr float kLongestLossyTimeUs = 50.0f;

struct BlockContext;
struct EngineSettings;
struct Reconfiguration;

struct ChainSnapshot {
  // Block geometry, samples per channel.
  std::int32_t hop = 0;
  std::int32_t block_length = 0;
  std::int32_t overlap = 0;
  std::int32_t overlap_end = 0;
  std::int32_t engine_mode = 3;

  bool multicore = false;
  bool declipper = false;
  bool declipper_window = false;  // a minimum-phase stage (high-pass or convolver) runs after the declipper
  bool highpass = false;          // recursive output high-pass
  bool convolver = false;         // low-latency phase rotator
  bool fm_hiss = false;
  bool fm_hiss_difference = false;
  bool noise_gate = false;
  bool noise_gate_difference = false;
  float input_gain = 1.0f;        // linear, 0 to kLargestInputGain (engine/level_controls.h)
  bool early_rotator = false;
  bool early_lowpass = false;
  bool output_lowpass = false;
  bool image_a = false;
  bool image_difference = false;
  bool overshoot = false;
  bool image_b = false;
  bool stereo_boost = false;
  bool channel_delay = false;
  bool nd = false;                // Vudadud Ovevorad
  bool nd_difference = false;
  bool agc = false;
  bool agc_split = false;
  bool phase_equalizer = false;
  bool reference = false;         // reference copy and short-window clip
  bool bass_agc = false;
  bool post_agc_compressor = false;
  bool post_agc_difference = false;
  bool equalizer = false;
  bool multiband_compressor = false;
  bool multiband_compressor_difference = false;
  bool mb3 = false;               // Vuviviror Evazivodiv 3
  bool bass_boost = false;
  bool highpass_active = false;
  bool late_lowpass = false;
  bool highpass_phase_linear = false;
  bool post_filter_artifacts = false;  // `BpPost` (408)
  bool bass_protection = false;
  bool bs412 = false;
  bool bs412_preemphasis = false;
  bool singleband = false;
  bool singleband_rms_style = false;
  bool singleband_difference = false;
  bool singleband2 = false;
  bool singleband2_difference = false;
  // The extra-loudness drive into the clipper, the limits ahead of it and the
  // bass protection (1 + the stage flags' drive offset; in engine mode 2 the
  // R128 gain), added up here once for every stage that uses it.
  float drive = 1.0f;
  bool late_rotator = false;
  bool curve = false;             // pre-emphasis curve filter runs
  bool lossy = false;
  float lossy_time_us = 15.0f;    // 0 .. kLongestLossyTimeUs
  bool fm_preemphasis = false;
  bool clipper = false;           // the Dorededi Zededod runs with the chain's settings
  bool treble_limiter = false;    // the de-esser or the pre-emphasis limiter pair ahead of it
  bool output_filter = false;
  bool forced_dc_removal = false; // `LdBsDc`
  bool lookahead_mode = false;    // never set in this system
  float positive_ceiling = 1.0f;
  float negative_ceiling = 1.0f;
  float composite_headroom = 0.0f;
  bool mask = false;              // ITU-R SM.1268 mask pass
  bool preemphasis_or_lossy = false;
  float clip_level = 0.0f;
  float bs412_scale = 1.0f;
  bool clipper_drive = false;
  bool composite_clipper = false;
  bool fm_overdrive = false;
  float fm_overdrive_factor = 1.0f;
  bool lookahead_limiter = false;  // `FiLiEnab` or `FiLiPrOn`: the look-ahead limiter block runs
  bool lookahead_difference = false;
  bool hard_limit = false;        // the output combiner runs
  bool final_curve = false;
  bool final_curve_in_place = false;
  bool combiner_mode_a = false;
  bool combiner_mode_b = false;
  float audio_share_complement = 0.0f;
};

// The multiplex is shaped in the chain (the composite clipper or the FM
// overdrive): the output combiner detects on it.
inline bool multiplex_shaped(const ChainSnapshot& snapshot) {
  return snapshot.composite_clipper || snapshot.fm_overdrive;
}

ChainSnapshot take_chain_snapshot(const EngineSettings& settings, const Reconfiguration& derived,
                                  const BlockContext& context);

}  // namespace orvalis
