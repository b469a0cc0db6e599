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
//
// Each bound field names its parameters: the Post Agc Compressor's (PAC..,
// Si1..), Singleband Compressor 2's (Si2.. with one number), Vuviviror
// Evazivodiv 3's per-band ones (bands 1..9: the first number plus the index into
// MultibandSettings::bands) and Vudadud Ovevorad's (Xp.., ND.., bands 1..9 the
// same way). Keys repeat (XpRsLMul, XpSmR, Si2Diff), so go by number. The
// multiband driver overwrites the group values (density, aggressiveness,
// attack_speed, the three multipliers, global_multiplier) in its band records
// before every block; those are bound only in the MultibandSettings record.
struct BandSettings {
  std::int32_t kind = kBandKindSingleband2;  // no parameter; fixed at creation
  std::uint8_t flags[3] = {};  // no role; kept for the record layout; no parameter
  float feedback = 1.0f;  // first mix of the gain computer: 0 feed-forward .. 1 fed back; PACFB (#1531), Si2FB (#821), Mb3FB (#883..891)
  float soft_release_start = 25.0f;  // ms over which the release ramps up after an attack; PACBrak (#1533), Si2Brak (#824, #933..941)
  std::int32_t detection_type = 0;  // 0 peak, 1 RMS (threshold x 1.3), 4 improved RMS; PACDete (#1532), Si2Dete (#822), Mb3Dete (#873..881), NDDete (#2244..2252)
  float drive = 1.0f;  // input drive, factor; Si2Amp (#551)
  float output_level = 1.0f;  // output level, factor; Si2AmpO (#823), Mb3AmpO (#863..871)
  float density = 1.0f;  // density, factor; Si2Dens (#1887)
  float threshold = 16384.0f;  // threshold level (Post Agc: factor on the AGC target); PACThre (#1262), Si2Thre (#552), Mb3Thre (#893..901)
  float limit_level = 2097152.0f;  // band limiter ceiling; PACLim (#1268), Si2Lim (#558), Mb3Lim (#963..971)
  float ratio = 6.0f;  // compression ratio n:1; PACRat (#1263), Si2Rat (#553, #903..911)
  float knee = 10.0f;  // soft knee half-width, dB; PACKnee (#1267), Si2Knee (#557, #943..951)
  float gate_level = 512.0f;  // below it the release slows down; PACGat (#1266), Si2Gat (#556), Mb3Gat (#953..961)
  float release_ms = 250.0f;  // time for the gain to rise 10 dB; PACUps (#1264), Si2Ups (#554, #923..931)
  float attack_ms = 4.0f;  // PACDwn (#1265), Si2Dwn (#555, #913..921)
  float dynamic_release_speed = 1.0f;  // PACDyRi (#1272), Si2DyRi (#562)
  float dynamic_release_to_0db = 0.0f;  // PACDyRi (#1273), Si2DyRi (#563)
  float channel_separation = 0.0f;  // 1 or more = channels independent; PACChSe (#1269), Si2ChSe (#559), Mb3ChSe (#853..861), NDChSe (#2234..2242)
  std::uint8_t bs1770_head = 0;  // side chain weighted with the BS.1770 head curve; PACB1770 (#1271), Si2B1770 (#561)
  std::uint8_t bs1770_bass = 0;  // side chain weighted with the BS.1770 bass curve; PACB1770 (#1270), Si2B1770 (#560)
  std::uint8_t peq_on = 0;  // side chain weighted with `peq_curve`; PACPeqOn (#1274), Si2PeqOn (#564)
  CurveBlock peq_curve = make_curve_block(12, -1);  // side-chain equaliser, dB; PACPEQ (#1275), Si2PEQ (#565)
  std::uint8_t fast_attack_on = 0;  // loud burst protection; PACFAOn (#1808), Si2FAOn (#1806), Mb3FAOn (#1810..1818)
  float fast_attack_ratio = 2.0f;  // PACFARat (#1809), Si2FARat (#1807), Mb3FARat (#1820..1828)
  float fast_attack_ms = 1.5f;  // PACFAttF (#1850), Si2FAttF (#1852), Mb3FAttF (#1830..1838)
  float fast_release_speedup = 1.0f;  // PACFRelF (#1851), Si2FRelF (#1853), Mb3FRelF (#1840..1848)
  float loud_burst_min_drop = 4.0f;  // factor; PACFMin (#1854), Si2FMin (#1855), Mb3FMin (#1856..1864)
  float lookahead_ms = 1.0f;  // PACLook (#1877), Si2Look (#1878), Mb3Look (#1867..1875), NDLook (#2254..2262)
  float attack_gamma = 1.0f;  // PACAtGa (#2456), Si2AtGa (#2458), MbAtGa (#2460..2468)
  float release_gamma = 1.0f;  // PACRlGa (#2457), Si2RlGa (#2459), MbRlGa (#2470..2478)
  float inertia = 0.0f;  // PACUpTr (#2493), Si2UpTr (#2494, #2495..2503)
  float limiter_attack_distortion = 0.03f;  // per-sample decay at 44.1 kHz of the limiter's peak smoothing; Si1LimD (#2505), Si2LimD (#2506), Mb3LimD (#2507..2515)
  float rms_block_size = 10.0f;  // ms; PACRmsBS (#2613), Si2RmsBS (#2617), MB3RmsBS (#2661..2669), NDRmsBS (#2621..2629)
  float peak_smoothing = 1.5678f;  // ms; PACPkBV (#2614), Si2PkBV (#2618), MB3PkBV (#2671..2679), NDPkBV (#2631..2639)
  float peak_bass_detection = 160.0f;  // Hz; PACPkBS (#2615), Si2PkBS (#2619), MB3PkBS (#2681..2689), NDPkBS (#2641..2649)
  std::int32_t smoothing_bass_power = 3;  // 0..5; PACPkBP (#2616), Si2PkBP (#2620), MB3PkBP (#2691..2699), NDPkBP (#2651..2659)
  float limiter_max_release_ms = 70.0f;  // PACLimRl (#2701), Si2LimRl (#2702), Mb3LimRl (#2703..2711)
  float gass_mode = 0.0f;  // continuous-release share; PACSpri (#2716), Si2Spri (#2717), MB3Spri (#2718..2726)
  std::uint8_t attack_compatibility = 1;  // stored only; no processing reads it; PACAtCo (#2733), Si2AtCo (#2734), MB3AtCo (#2735..2743)
  float aggressiveness = 1.0f;  // times are divided by max(aggressiveness, 0.01); Si1Aggr (#1885), Si2Aggr (#1888)
  float attack_speed = 1.0f;  // no parameter
  float attack_multiplier = 1.0f;  // no parameter of its own
  float release_multiplier = 1.0f;  // no parameter of its own
  float release_hold_multiplier = 1.0f;  // no parameter of its own
  std::uint8_t natural_dynamics_path = 0;  // the band uses the Vudadud Ovevorad gain path; no parameter; fixed at creation
  // Read only by the Vudadud Ovevorad gain path:
  float dynamics_detection = 0.0f;  // XpDetct (#2274..2282)
  float unused_factor_1 = 1.25f;  // no parameter
  float unused_factor_2 = 1.5f;  // no parameter
  float nd_multiplier = 1.0f;  // effect strength; XpMult (#2264..2272)
  std::uint8_t use_punch_detection = 1;  // Si2Diff (#2314..2322)
  float punch_multiplier = 1.0f;  // XpRsLMul (#2324..2332)
  float punch_subtract = 0.5f;  // XpRsLMul (#2334..2342)
  float punch_rise_time = 0.0166f;  // s; XpRsLMul (#2344..2352)
  float punch_spread_time_multiplier = 2.0f;  // XpRsLMul (#2354..2362)
  float smooth_time_left = 1.0f;  // dB/ms, rising side; XpSmL (#2364..2372)
  float smooth_time_right = 0.05f;  // dB/ms, falling side; XpSmR (#2374..2382)
  float unused_float = 0.0f;  // written by nothing; no parameter
  float new_method_multiply = 0.4f;  // XpSmR (#2404..2412)
  float new_method_subtract = 0.1f;  // XpSmR (#2414..2422)
  float new_method_max = 1.0f;  // XpSmR (#2424..2432)
  float follow_speed = 0.00001f;  // XpFoll (#2434..2442)
  float punch_big_spike_removal = 3.5f;  // factor; XpRsLMul (#2444..2452)
  float global_multiplier = 1.0f;  // no parameter of its own

  // The built-in defaults a preset starts from (a list of their own, not the
  // construction values): every field but `kind`, `natural_dynamics_path` and
  // `unused_float`, the side-chain points cleared and its revision raised by
  // one. Vudadud Ovevorad's per-band values are MultibandSettings'
  // reset_band_defaults() to write.
  void reset_defaults();
};

// The record a band gets when the engine creates it for a user of `kind` (one of
// the kBandKind values). Vudadud Ovevorad bands get their per-band values from
// MultibandSettings::create.
BandSettings band_construction_defaults(std::int32_t kind);

}  // namespace orvalis
