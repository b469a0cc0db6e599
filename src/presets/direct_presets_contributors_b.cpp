// Direct-write contributor presets of category 0, entries 43 to 49 (also served to their web and FM versions).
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

// (0, 43) and its web version (1, 37).
void direct_preset_0_43(EngineSettings& s) {
  s.MainPreA = 16.0f;  // MainPreA (6)
  s.MainPosA = 0.94f;  // MainPosA (7)
  s.LdVal = 0.49f;  // LdVal (8)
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
  s.LoEnab = 1;  // LoEnab (278)
  s.final_limiter.FiLiEnab = 1;  // FiLiEnab (105)
  s.LoTime = 17.07f;  // LoTime (279)
  s.agc.AgTarget = 33440.0f;  // AgTarget (27)
  s.agc.AgBands = 2;  // AgBands (254)
  s.final_limiter.FiLiAmp = 0.8f;  // FiLiAmp (107)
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

// (0, 45) and its web version (1, 39).
void direct_preset_0_45(EngineSettings& s) {
  s.MainPreA = 10.0f;  // MainPreA (6)
  s.MainPosA = 0.99f;  // MainPosA (7)
  s.LdVal = 0.65f;  // LdVal (8)
  s.AgEnable = 1;  // AgEnable (25)
  s.MbEnable = 1;  // MbEnable (33)
  s.NoisEnab = 1;  // NoisEnab (11)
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
  s.agc.AgTarget = 30770.0f;  // AgTarget (27)
  s.agc.AgBands = 3;  // AgBands (254)
  s.agc.Ag1770Hd = 1;  // Ag1770Hd (276)
  s.extra_loudness.LdBsClSt311 = 0.87f;  // LdBsClSt (311)
  s.extra_loudness.LdBsDeMx = 0.935f;  // LdBsDeMx (546)
  s.NoisLevl = 0.6f;  // NoisLevl (13)
  recompute_noise_gate_thresholds(s);
}

// (0, 46), (1, 40), (2, 28) and (3, 28).
void direct_preset_0_46(EngineSettings& s) {
  s.MainPreA = 7.0f;  // MainPreA (6)
  s.MainPosA = 0.96f;  // MainPosA (7)
  s.LdVal = 0.9f;  // LdVal (8)
  s.AgEnable = 1;  // AgEnable (25)
  s.MbEnable = 1;  // MbEnable (33)
  s.NoisEnab = 1;  // NoisEnab (11)
  s.DcEnable = 1;  // DcEnable (351)
  s.SiEnab = 1;  // SiEnab (281)
  s.SiAgc = 1;  // SiAgc (287)
  s.StAzimEn = 1;  // StAzimEn (225)
  s.StBoosEn = 1;  // StBoosEn (227)
  s.BpEnable = 1;  // BpEnable (98)
  s.BbEnable = 1;  // BbEnable (244)
  s.PrEnable = 1;  // PrEnable (257)
  s.LdEnab = 1;  // LdEnab (539)
  s.LdBsPrEn = 1;  // LdBsPrEn (212)
  s.HaEnab = 1;  // HaEnab (10)
  s.final_limiter.FiLiEnab = 1;  // FiLiEnab (105)
  s.agc.AgTarget = 45600.0f;  // AgTarget (27)
  s.agc.AgBands = 3;  // AgBands (254)
  s.final_limiter.FiLiAmp = 0.8f;  // FiLiAmp (107)
  s.extra_loudness.LdBsClSt311 = 0.88f;  // LdBsClSt (311)
  s.extra_loudness.LdBsDeMx = delay_clip_fallback_level(s.extra_loudness.LdBsClSt311);  // LdBsDeMx (546)
  s.extra_loudness.unused_float_1 = 1.0f;  // clipper value without a parameter
  s.extra_loudness.LdSensMi = 1.5f;  // LdSensMi (394)
  s.extra_loudness.LdSensHi = 0.5f;  // LdSensHi (449)
  scale_direct_preset_levels(s);
  s.NoisLevl = 0.5f;  // NoisLevl (13)
  s.NoisLvl[1] = 0.02f;  // NoisLvl1 (218)
  s.NoisLvl[2] = 0.05f;  // NoisLvl2 (219)
  s.NoisLvl[7] = 1.5f;  // NoisLvl7 (224)
  recompute_noise_gate_thresholds(s);
}

// (0, 47) and its web version (1, 41).
void direct_preset_0_47(EngineSettings& s) {
  s.MainPreA = 6.0f;  // MainPreA (6)
  s.MainPosA = 0.99f;  // MainPosA (7)
  s.LdVal = 0.36f;  // LdVal (8)
  s.AgEnable = 1;  // AgEnable (25)
  s.MbEnable = 1;  // MbEnable (33)
  s.NoisEnab = 1;  // NoisEnab (11)
  s.SiEnab = 1;  // SiEnab (281)
  s.SiAgc = 1;  // SiAgc (287)
  s.StAzimEn = 1;  // StAzimEn (225)
  s.StBoosEn = 1;  // StBoosEn (227)
  s.BpEnable = 1;  // BpEnable (98)
  s.BbEnable = 1;  // BbEnable (244)
  s.PrEnable = 1;  // PrEnable (257)
  s.LdEnab = 1;  // LdEnab (539)
  s.LdBsPrEn = 1;  // LdBsPrEn (212)
  s.agc.AgTarget = 41000.0f;  // AgTarget (27)
  s.agc.AgBands = 3;  // AgBands (254)
  s.extra_loudness.LdBsClSt311 = 0.85f;  // LdBsClSt (311)
  s.extra_loudness.LdBsDeMx = 0.925f;  // LdBsDeMx (546)
  s.extra_loudness.unused_float_1 = 1.0f;  // clipper value without a parameter
  s.extra_loudness.LdSensMi = 1.3f;  // LdSensMi (394)
  s.extra_loudness.LdSensHi = 0.4f;  // LdSensHi (449)
  scale_direct_preset_levels(s);
}

// (0, 48) and its web version (1, 42).
void direct_preset_0_48(EngineSettings& s) {
  s.MainPreA = 10.0f;  // MainPreA (6)
  s.MainPosA = 0.96f;  // MainPosA (7)
  s.LdVal = 0.6f;  // LdVal (8)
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
  s.LoEnab = 1;  // LoEnab (278)
  s.final_limiter.FiLiEnab = 1;  // FiLiEnab (105)
  s.LoTime = 15.0f;  // LoTime (279)
  s.agc.AgTarget = 36000.0f;  // AgTarget (27)
  s.final_limiter.FiLiAmp = 0.97f;  // FiLiAmp (107)
  s.extra_loudness.LdBsClSt311 = 0.8f;  // LdBsClSt (311)
  s.extra_loudness.LdBsDeMx = 0.9f;  // LdBsDeMx (546)
  s.extra_loudness.unused_float_1 = 1.0f;  // clipper value without a parameter
  recompute_noise_gate_thresholds(s);
}

// (0, 49) and its web version (1, 43).
void direct_preset_0_49(EngineSettings& s) {
  s.MainPreA = 24.0f;  // MainPreA (6)
  s.MainPosA = 0.95f;  // MainPosA (7)
  s.LdVal = 1.0f;  // LdVal (8)
  s.AgEnable = 1;  // AgEnable (25)
  s.MbEnable = 1;  // MbEnable (33)
  s.NoisEnab = 1;  // NoisEnab (11)
  s.SiAgc = 1;  // SiAgc (287)
  s.StAzimEn = 1;  // StAzimEn (225)
  s.StBoosEn = 1;  // StBoosEn (227)
  s.BpEnable = 1;  // BpEnable (98)
  s.BbEnable = 1;  // BbEnable (244)
  s.PrEnable = 1;  // PrEnable (257)
  s.LdEnab = 1;  // LdEnab (539)
  s.LdBsPrEn = 1;  // LdBsPrEn (212)
  s.HaEnab = 1;  // HaEnab (10)
  s.SiEnab = 0;  // SiEnab (281)
  s.agc.AgTarget = 87020.0f;  // AgTarget (27)
  s.agc.AgBands = 3;  // AgBands (254)
  s.extra_loudness.LdBsClSt311 = 0.92f;  // LdBsClSt (311)
  s.extra_loudness.LdBsDeMx = 0.96000004f;  // LdBsDeMx (546)
}

}  // namespace orvalis
