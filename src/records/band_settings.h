// Settings of one band of a dynamics processor: a band of Vudadud Ovevorad or
// of Vuviviror Evazivodiv 3, the Post Agc Compressor or Singleband Compressor 2.
//
// Plain data owned by the engine. Processing code only reads it, once per block
// on the block thread (and on the workers of the multiband stages while the block
// thread waits for them); the multiband driver copies its group values into the
// band records before each block. Levels are linear amplitudes in 16-bit sample
// units (32768 = full scale); factors are linear gains; times in ms.
#pragma once

#include <cstdint>

#include "records/curve_block.h"

namespace orvalis {

// Values of `BandSettings::kind`: which user a record serves. The construction
// defaults depend on it.
inline constexpr std::int32_t kBandKindSingleband2 = 0;
inline constexpr std::int32_t kBandKindPostAgc = 1;
inline constexpr std::int32_t kBandKindMb3 = 2;
inline constexpr std::int32_t kBandKindNaturalDynamics = -1;

// Default member values are those of a Singleband Compressor 2 record (kind 0);
// band_construction_defaults() gives those of any kind.
struct BandSettings {
  std::int32_t kind = kBandKindSingleband2;
  std::uint8_t flags[3] = {};  // no role; kept for the record layout
  float feedback = 1.0f;       // first mix of the gain computer: 0 feed-forward .. 1 fed back
  float soft_release_start = 25.0f;  // ms over which the release ramps up after an attack
  std::int32_t detection_type = 0;   // 0 peak, 1 RMS (threshold x 1.3), 4 improved RMS
  float drive = 1.0f;          // input drive, factor
  float output_level = 1.0f;   // output level, factor
  float density = 1.0f;        // density, factor
  float threshold = 16384.0f;  // threshold level (Post Agc: factor on the AGC target)
  float limit_level = 2097152.0f;  // band limiter ceiling
  float ratio = 6.0f;          // compression ratio n:1
  float knee = 10.0f;          // soft knee half-width, dB
  float gate_level = 512.0f;   // below it the release slows down
  float release_ms = 250.0f;   // time for the gain to rise 10 dB
  float attack_ms = 4.0f;
  float dynamic_release_speed = 1.0f;
  float dynamic_release_to_0db = 0.0f;
  float channel_separation = 0.0f;  // 1 or more = channels independent
  std::uint8_t bs1770_head = 0;     // side chain weighted with the BS.1770 head curve
  std::uint8_t bs1770_bass = 0;     // side chain weighted with the BS.1770 bass curve
  std::uint8_t peq_on = 0;          // side chain weighted with `peq_curve`
  CurveBlock peq_curve = make_curve_block(12, -1);  // side-chain equaliser, dB
  std::uint8_t fast_attack_on = 0;  // loud burst protection
  float fast_attack_ratio = 2.0f;
  float fast_attack_ms = 1.5f;
  float fast_release_speedup = 1.0f;
  float loud_burst_min_drop = 4.0f;  // factor
  float lookahead_ms = 1.0f;
  float attack_gamma = 1.0f;
  float release_gamma = 1.0f;
  float inertia = 0.0f;
  float limiter_attack_distortion = 0.03f;  // per-sample decay at 44.1 kHz of the limiter's peak smoothing
  float rms_block_size = 10.0f;     // ms
  float peak_smoothing = 1.5678f;   // ms
  float peak_bass_detection = 160.0f;  // Hz
  std::int32_t smoothing_bass_power = 3;  // 0..5
  float limiter_max_release_ms = 70.0f;
  float gass_mode = 0.0f;  // continuous-release share
  std::uint8_t attack_compatibility = 1;  // stored only; no processing reads it
  float aggressiveness = 1.0f;  // times are divided by max(aggressiveness, 0.01)
  float attack_speed = 1.0f;
  float attack_multiplier = 1.0f;
  float release_multiplier = 1.0f;
  float release_hold_multiplier = 1.0f;
  std::uint8_t natural_dynamics_path = 0;  // the band uses the Vudadud Ovevorad gain path
  // Read only by the Vudadud Ovevorad gain path:
  float dynamics_detection = 0.0f;
  float unused_factor_1 = 1.25f;
  float unused_factor_2 = 1.5f;
  float nd_multiplier = 1.0f;  // effect strength
  std::uint8_t use_punch_detection = 1;
  float punch_multiplier = 1.0f;
  float punch_subtract = 0.5f;
  float punch_rise_time = 0.0166f;  // s
  float punch_spread_time_multiplier = 2.0f;
  float smooth_time_left = 1.0f;    // dB/ms, rising side
  float smooth_time_right = 0.05f;  // dB/ms, falling side
  float unused_float = 0.0f;        // written by nothing
  float new_method_multiply = 0.4f;
  float new_method_subtract = 0.1f;
  float new_method_max = 1.0f;
  float follow_speed = 0.00001f;
  float punch_big_spike_removal = 3.5f;  // factor
  float global_multiplier = 1.0f;
};

// The record a band gets when the engine creates it for a user of `kind` (one of
// the kBandKind values). Vudadud Ovevorad bands get their per-band values from
// MultibandSettings::create.
BandSettings band_construction_defaults(std::int32_t kind);

}  // namespace orvalis
