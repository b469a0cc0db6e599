// Settings of the Dorededi Zededod (the clipper and its composite clipper): the
// extra-loudness record.
//
// Plain data owned by the engine; the clipper only reads it, once per block on
// the block thread and its workers (which run only while the block thread waits
// for them). Each comment starts with the role the clipper gives the field.
#pragma once

#include <cstdint>

#include "records/curve_block.h"

namespace orvalis {

struct ClipSettings {
  std::uint8_t COMPLimP = 0;   // clip_demodulated_peaks
  float COMPLimV = 1.2f;       // demodulated_peak_level
  float COMPMpPO = 0.0f;       // composite_second_pass: 0 or 1 (a switch held in a float)
  float VarnLoos = 1.0f;       // overshoot_allowance of the mask
  std::uint8_t LdVarnSm = 0;   // mask_skip_smoothing
  std::uint8_t LdVarnSF = 1;   // mask_faster_smoothing
  std::int32_t LdVarnAQ = 2;   // mask_audio_quality
  float step_offset = 0.45f;  // no parameter
  float step_exponent = 2.0f;  // no parameter
  float step_scale = 0.56f;  // no parameter
  float LdQual = 6.0f;         // strictness (an integer parameter stored as a float)
  float LdQualCo = 15.0f;      // composite_strictness (integer parameter)
  float LdRefl = 0.1f;         // reflection
  std::uint8_t LdOverLq389 = 1;  // take_shortcuts
  std::uint8_t LdOverLq404 = 1;  // oversampling_shortcuts
  float LdDisMi = 0.0f;        // dirty_mids
  float LdDisBs = 0.0f;        // dirty_bass
  float LdDisHi411 = 0.0f;     // dirty_highs
  std::uint8_t LdDisPr = 1;    // protect_tones
  std::uint8_t LdDisHi2518 = 0;  // only_loud_highs
  std::uint8_t LdBsEnab = 1;   // bass_protection
  float LdBsClDy = 0.71f;      // deep_bass_level
  float LdBsClF1 = 80.0f;      // strict_frequency_1, Hz (integer parameter)
  float LdBsClF2 = 220.0f;     // strict_frequency_2, Hz (integer parameter)
  float LdBsClSt311 = 0.91f;   // strict_bass_level
  float unused_float_1 = 2.4f;  // no parameter
  float LdSensMi = 1.5f;       // mids_sensitivity
  float LdSensHi = 1.0f;       // highs_sensitivity
  float segment_sensitivity = 0.75f;  // no parameter
  float unused_float_2 = 2.0f;  // no parameter
  float LdSmooW = 4.0f;        // smooth_width (integer parameter)
  float LdSmooSt = 0.3f;       // peak_steepness
  float LdHiDiAl = 0.01f;      // highs_distortion
  std::uint8_t LdAsymBs = 1;   // reduce_asymmetric_bass
  float LdBsDely = 0.033f;     // delay_time, s
  float LdBsDeMx = 1.0f;       // delay_level
  float LdBsDeRs = 20.0f;      // delay_speed, Hz
  float LdBsDeSt = 0.5f;       // delay_sensitivity
  float LdBsShSt = 0.0f;       // bass_shape_strength
  float LdBsShFr = 160.0f;     // bass_shape_frequency, Hz
  float LdHiPrio = 0.05f;      // highs_priority
  float LdTimeSh = 0.2f;       // time_spread_short
  float LdTimeMi = 0.2f;       // time_spread_medium
  float LdAirSho = 2.0f;       // airy_short
  float LdAirLon = 0.0f;       // airy_long
  float LdAirSen = 0.5f;       // airy_sensitivity
  std::uint8_t LdGapAlw = 0;   // gap_always
  std::uint8_t LdGapAHq = 0;   // gap_always_hq
  std::uint8_t LdGapPre = 1;   // gap_preemphasised
  std::uint8_t LdGapPHq = 1;   // gap_preemphasised_hq
  std::int32_t LdBsClSt409 = 4;  // bass_strictness
  std::int32_t LdBsClSt410 = 3;  // highs_strictness
  std::uint8_t LdDisCo = 0;    // controlled_distortion
  float LdDisCB = 0.1f;        // distortion_base (sets the curve floor)
  float LdDisCS = 15.0f;       // imd_sensitivity
  float LdDisCT = 3.5f;        // imd_threshold
  // clip_curve: the user threshold curve `ClPEQ` (2520), 64 points; `scale` is
  // the curve floor in dB.
  CurveBlock ClPEQ = make_curve_block(12, -1, 0, 0, 64);
  std::uint8_t COMPOST = 0;    // composite_all_frequencies
};

}  // namespace orvalis
