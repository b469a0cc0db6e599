// Direct-write FM presets of category 2, entries 24 to 27 (also served to their FM US versions).
//
// Each body is a fixed list of engine values in the order it assigns them,
// as the engine holds them (the clipper drive `LdVal` is the factor minus 1).
// A body runs right after reset_preset_defaults; what it leaves out keeps
// the reset's value. Bodies that write the clipper's mids and highs
// sensitivities scale them once, right after writing them; bodies that touch
// the noise gate's levels recompute its band thresholds after the last one.
//
// Generated data: edit the values here, keep the order of the rules.
// Main thread only, while no block runs.
#include "presets/direct_preset_rules.h"
#include "presets/direct_presets.h"

namespace orvalis {

// (2, 24) and (3, 24): (0, 35) with a full post amplifier, a lower low-pass and FM overdrive.
void direct_preset_2_24(EngineSettings& s) {
  direct_preset_0_35(s);
  s.MainPosA = 1.0f;  // MainPosA (7)
  s.output_filter.lowpass_hz = 16200.0f;  // BpLowFrq (99)
  s.FmOverdr = 1.0305f;  // FmOverdr (159)
}

// (2, 25) and (3, 25).
void direct_preset_2_25(EngineSettings& s) {
  s.MainPreA = 16.0f;  // MainPreA (6)
  s.MainPosA = 1.0f;  // MainPosA (7)
  s.LdVal = 0.71f;  // LdVal (8)
  s.AgEnable = 1;  // AgEnable (25)
  s.MbEnable = 1;  // MbEnable (33)
  s.NoisEnab = 1;  // NoisEnab (11)
  s.DcEnable = 1;  // DcEnable (351)
  s.StAzimEn = 1;  // StAzimEn (225)
  s.StBoosEn = 1;  // StBoosEn (227)
  s.BpEnable = 1;  // BpEnable (98)
  s.PrEnable = 1;  // PrEnable (257)
  s.LdEnab = 1;  // LdEnab (539)
  s.HaEnab = 1;  // HaEnab (10)
  s.LoEnab = 1;  // LoEnab (278)
  s.final_limiter.FiLiEnab = 1;  // FiLiEnab (105)
  s.AbEnab = 0;  // AbEnab (340)
  s.FmRdsVol = 4.55f;  // FmRdsVol (116)
  s.FmOverdr = 1.0358f;  // FmOverdr (159)
  s.low_latency.MbIAhead = 30;  // MbIAhead (333)
  s.agc.AgTarget = 50400.0f;  // AgTarget (27)
  s.agc.AgBands = 3;  // AgBands (254)
  s.final_limiter.FiLiAmp = 0.6f;  // FiLiAmp (107)
  s.extra_loudness.LdBsClSt311 = 0.88f;  // LdBsClSt (311)
  s.extra_loudness.LdBsDeMx = 0.94f;  // LdBsDeMx (546)
  s.extra_loudness.unused_float_1 = 1.0f;  // clipper value without a parameter
  s.extra_loudness.LdSensMi = 1.4f;  // LdSensMi (394)
  s.extra_loudness.LdSensHi = 0.5f;  // LdSensHi (449)
  scale_direct_preset_levels(s);
  s.NoisLevl = 0.6f;  // NoisLevl (13)
  s.NoisLvl[1] = 0.02f;  // NoisLvl1 (218)
  s.NoisLvl[2] = 0.05f;  // NoisLvl2 (219)
  s.NoisLvl[7] = 1.5f;  // NoisLvl7 (224)
  recompute_noise_gate_thresholds(s);
}

// (2, 26) and (3, 26).
void direct_preset_2_26(EngineSettings& s) {
  s.MainPreA = 16.0f;  // MainPreA (6)
  s.MainPosA = 1.0f;  // MainPosA (7)
  s.LdVal = 1.45f;  // LdVal (8)
  s.AgEnable = 1;  // AgEnable (25)
  s.MbEnable = 1;  // MbEnable (33)
  s.NoisEnab = 1;  // NoisEnab (11)
  s.DcEnable = 1;  // DcEnable (351)
  s.AbEnab = 1;  // AbEnab (340)
  s.StAzimEn = 1;  // StAzimEn (225)
  s.StBoosEn = 1;  // StBoosEn (227)
  s.BpEnable = 1;  // BpEnable (98)
  s.BbEnable = 1;  // BbEnable (244)
  s.PrEnable = 1;  // PrEnable (257)
  s.LdEnab = 1;  // LdEnab (539)
  s.LdBsPrEn = 1;  // LdBsPrEn (212)
  s.HaEnab = 1;  // HaEnab (10)
  s.LoEnab = 1;  // LoEnab (278)
  s.final_limiter.FiLiEnab = 1;  // FiLiEnab (105)
  s.LoTime = 18.51f;  // LoTime (279)
  s.agc.AgTarget = 33440.0f;  // AgTarget (27)
  s.agc.AgBands = 2;  // AgBands (254)
  s.final_limiter.FiLiAmp = 0.7f;  // FiLiAmp (107)
  s.extra_loudness.LdBsClSt311 = 0.82f;  // LdBsClSt (311)
  s.extra_loudness.LdBsDeMx = 0.90999997f;  // LdBsDeMx (546)
  s.extra_loudness.unused_float_1 = 1.0f;  // clipper value without a parameter
  s.extra_loudness.LdSensMi = 1.6f;  // LdSensMi (394)
  s.extra_loudness.LdSensHi = 0.55f;  // LdSensHi (449)
  scale_direct_preset_levels(s);
  s.NoisLevl = 0.5f;  // NoisLevl (13)
  s.NoisLvl[1] = 0.02f;  // NoisLvl1 (218)
  s.NoisLvl[2] = 0.05f;  // NoisLvl2 (219)
  s.NoisLvl[7] = 1.5f;  // NoisLvl7 (224)
  recompute_noise_gate_thresholds(s);
}

// (2, 27) and (3, 27).
void direct_preset_2_27(EngineSettings& s) {
  s.MainPreA = 16.0f;  // MainPreA (6)
  s.MainPosA = 1.0f;  // MainPosA (7)
  s.LdVal = 0.15f;  // LdVal (8)
  s.AgEnable = 1;  // AgEnable (25)
  s.MbEnable = 1;  // MbEnable (33)
  s.NoisEnab = 1;  // NoisEnab (11)
  s.DcEnable = 1;  // DcEnable (351)
  s.SiEnab = 1;  // SiEnab (281)
  s.SiAgc = 1;  // SiAgc (287)
  s.AbEnab = 1;  // AbEnab (340)
  s.StAzimEn = 1;  // StAzimEn (225)
  s.StBoosEn = 1;  // StBoosEn (227)
  s.BpEnable = 1;  // BpEnable (98)
  s.BbEnable = 1;  // BbEnable (244)
  s.PrEnable = 1;  // PrEnable (257)
  s.LdEnab = 1;  // LdEnab (539)
  s.LdBsPrEn = 1;  // LdBsPrEn (212)
  s.HaEnab = 1;  // HaEnab (10)
  s.final_limiter.FiLiEnab = 1;  // FiLiEnab (105)
  s.FmPilVol = 8.0f;  // FmPilVol (115)
  s.FmRdsVol = 4.0f;  // FmRdsVol (116)
  s.FmOverdr = 1.0404f;  // FmOverdr (159)
  s.agc.AgTarget = 52150.0f;  // AgTarget (27)
  s.agc.AgBands = 2;  // AgBands (254)
  s.final_limiter.FiLiAmp = 0.9f;  // FiLiAmp (107)
  s.extra_loudness.LdBsClSt311 = 0.86f;  // LdBsClSt (311)
  s.extra_loudness.LdBsDeMx = 0.93f;  // LdBsDeMx (546)
  s.extra_loudness.unused_float_1 = 1.0f;  // clipper value without a parameter
  s.extra_loudness.LdSensMi = 1.5f;  // LdSensMi (394)
  s.extra_loudness.LdSensHi = 0.45f;  // LdSensHi (449)
  scale_direct_preset_levels(s);
  s.LdVal = 1.24f;  // LdVal (8)
  s.NoisLevl = 0.55f;  // NoisLevl (13)
  s.NoisLvl[1] = 0.02f;  // NoisLvl1 (218)
  s.NoisLvl[2] = 0.05f;  // NoisLvl2 (219)
  s.NoisLvl[7] = 1.5f;  // NoisLvl7 (224)
  recompute_noise_gate_thresholds(s);
}

}  // namespace orvalis
