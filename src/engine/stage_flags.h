// The per-block stage switches and values that the engine derives from its
// settings at every reconfiguration, and the BS412 levels derived with them.
//
// Runs on the block thread between blocks (inside the reconfiguration); nothing
// here allocates. The chain's per-block snapshot copies the flags; the stages
// themselves never look at most of the raw settings.
#pragma once

#include <cstdint>

#include "records/engine_settings.h"

namespace orvalis {

struct StageFlags {
  bool preemph_clipping = false;        // lossy-compression pre-emphasis clipping (`LoEnab`, FM off)
  float clipper_drive = 0.0f;           // Dorededi Zededod drive factor minus 1
  bool stereo_difference = false;       // `StImDiff`
  bool image_active = false;            // the stereo image has an effect
  bool image_after_boost = false;       // the image moves to stereo image stage B, behind the boost
  bool stereo_first_runs = false;       // stereo image stage A runs
  bool agc_split = false;               // separate bass and highs AGC pre-stage runs
  bool old_multiband_active = false;    // older FFT multiband compressor runs
  bool stereo_boost_active = false;     // the standalone stereo boost stage runs
  bool fake_stereo_active = false;      // channel delay runs
  bool lowpass_active = false;          // output low-pass above 10 kHz
  bool highpass_active = false;         // output high-pass above 1 Hz
  bool stereo_encoding = false;
  bool rds_encoding = false;
  bool output_encoded = false;
  bool stereo_fm_clipper = false;
  bool composite_clipper_selected = false;
  bool highpass_phase_linear = false;
  bool output_filter_active = false;
  float input_gain = 1.0f;              // `MainPreA`, linear
  bool mpx_oversampling = false;
  bool bs412_active = false;
  bool clip_mode = false;               // the Dorededi Zededod runs with the chain's settings
  bool reference_copy_active = false;   // the reference copy and the short-window clip run
  bool rf_spectrum = false;             // the block output stage measures the RF spectrum
  bool power_meter_on = false;          // the output power meter accumulates
};

// What the flag update needs besides the settings: values of the engine's
// running reconfiguration.
struct StageFlagInputs {
  std::int32_t active_block_order = 12;
  // The MPX rate and the audio share as the previous reconfiguration left them:
  // the flags are derived before this reconfiguration renews them.
  float mpx_rate_hz = 0.0f;
  float audio_share = 1.0f;
  bool composite_clipper_ran = false;  // the composite clipper ran in the last block
};

// True when the stereo image settings change nothing (exact single-precision
// boundaries: a width of exactly 1.01 is neutral, a phase amplifier of exactly
// 1.009 is not).
bool image_settings_neutral(const StereoImageSettings& image);

// Derives every stage flag from `settings` (engine mode included) and writes the
// five derived levels of the BS412 record.
StageFlags update_stage_flags(EngineSettings& settings, const StageFlagInputs& inputs);

}  // namespace orvalis
