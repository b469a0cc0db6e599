// Direct-write contributor presets of category 0, entries 34 to 42 (also served to their web versions).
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

// (0, 34) and its web version (1, 29).
void direct_preset_0_34(EngineSettings& s) {
  s.MainPreA = 5.66f;  // MainPreA (6)
  s.MainPosA = 0.95f;  // MainPosA (7)
  s.LdVal = 0.06f;  // LdVal (8)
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
  s.final_limiter.FiLiEnab = 1;  // FiLiEnab (105)
  s.SiEnab = 0;  // SiEnab (281)
  s.agc.AgTarget = 21220.0f;  // AgTarget (27)
  s.agc.AgBands = 3;  // AgBands (254)
  s.final_limiter.FiLiAmp = 0.98f;  // FiLiAmp (107)
  s.declipper.DcQual = 30.0f;  // DcQual (354)
  s.extra_loudness.LdBsClSt311 = 0.82f;  // LdBsClSt (311)
  s.extra_loudness.LdBsDeMx = 0.90999997f;  // LdBsDeMx (546)
  s.extra_loudness.LdSmooW = 5.03f;  // LdSmooW (398)
  s.extra_loudness.unused_float_1 = 1.0f;  // clipper value without a parameter
  s.extra_loudness.LdSensMi = 1.35f;  // LdSensMi (394)
  s.extra_loudness.LdSensHi = 0.45f;  // LdSensHi (449)
  scale_direct_preset_levels(s);
  s.NoisLevl = 0.6f;  // NoisLevl (13)
  s.NoisLvl[1] = 0.02f;  // NoisLvl1 (218)
  s.NoisLvl[2] = 0.05f;  // NoisLvl2 (219)
  s.NoisLvl[7] = 1.5f;  // NoisLvl7 (224)
  recompute_noise_gate_thresholds(s);
}

// (0, 35) and its web version (1, 30); (2, 24) runs it and changes three values.
void direct_preset_0_35(EngineSettings& s) {
  s.MainPreA = 10.0f;  // MainPreA (6)
  s.MainPosA = 0.95f;  // MainPosA (7)
  s.LdVal = 0.39f;  // LdVal (8)
  s.AgEnable = 1;  // AgEnable (25)
  s.MbEnable = 1;  // MbEnable (33)
  s.NoisEnab = 1;  // NoisEnab (11)
  s.DcEnable = 1;  // DcEnable (351)
  s.SiEnab = 1;  // SiEnab (281)
  s.StAzimEn = 1;  // StAzimEn (225)
  s.StBoosEn = 1;  // StBoosEn (227)
  s.BpEnable = 1;  // BpEnable (98)
  s.BbEnable = 1;  // BbEnable (244)
  s.PrEnable = 1;  // PrEnable (257)
  s.LdEnab = 1;  // LdEnab (539)
  s.LdBsPrEn = 1;  // LdBsPrEn (212)
  s.HaEnab = 1;  // HaEnab (10)
  s.OvEnab = 1;  // OvEnab (349)
  s.LoEnab = 1;  // LoEnab (278)
  s.final_limiter.FiLiEnab = 1;  // FiLiEnab (105)
  s.SiAgc = 0;  // SiAgc (287)
  s.AbEnab = 0;  // AbEnab (340)
  s.LoTime = 10.07f;  // LoTime (279)
  s.agc.AgTarget = 31200.0f;  // AgTarget (27)
  s.agc.AgBands = 3;  // AgBands (254)
  s.final_limiter.FiLiAmp = 1.39f;  // FiLiAmp (107)
  s.output_filter.lowpass_hz = 18000.0f;  // BpLowFrq (99)
  s.extra_loudness.LdBsClSt311 = 0.86f;  // LdBsClSt (311)
  s.extra_loudness.LdBsDeMx = 0.93f;  // LdBsDeMx (546)
  s.extra_loudness.unused_float_1 = 1.0f;  // clipper value without a parameter
  s.extra_loudness.LdSensMi = 1.5f;  // LdSensMi (394)
  s.extra_loudness.LdSensHi = 0.5f;  // LdSensHi (449)
  scale_direct_preset_levels(s);
  s.NoisLevl = 0.55f;  // NoisLevl (13)
  s.NoisLvl[1] = 0.02f;  // NoisLvl1 (218)
  s.NoisLvl[2] = 0.05f;  // NoisLvl2 (219)
  s.NoisLvl[7] = 1.5f;  // NoisLvl7 (224)
  recompute_noise_gate_thresholds(s);
}

// (0, 37) and its web version (1, 31).
void direct_preset_0_37(EngineSettings& s) {
  s.MainPreA = 4.0f;  // MainPreA (6)
  s.MainPosA = 0.95f;  // MainPosA (7)
  s.LdVal = 0.19f;  // LdVal (8)
  s.AgEnable = 1;  // AgEnable (25)
  s.MbEnable = 1;  // MbEnable (33)
  s.NoisEnab = 1;  // NoisEnab (11)
  s.StAzimEn = 1;  // StAzimEn (225)
  s.StBoosEn = 1;  // StBoosEn (227)
  s.BpEnable = 1;  // BpEnable (98)
  s.LdEnab = 1;  // LdEnab (539)
  s.LdBsPrEn = 1;  // LdBsPrEn (212)
  s.final_limiter.FiLiEnab = 1;  // FiLiEnab (105)
  s.SiEnab = 0;  // SiEnab (281)
  s.SiAgc = 0;  // SiAgc (287)
  s.AbEnab = 0;  // AbEnab (340)
  s.BbEnable = 0;  // BbEnable (244)
  s.agc.AgTarget = 32620.0f;  // AgTarget (27)
  s.agc.AgBands = 2;  // AgBands (254)
  s.final_limiter.FiLiAmp = 0.58f;  // FiLiAmp (107)
  s.highpass_order.BpPlOrd = 8;  // BpPlOrd (379)
  s.extra_loudness.LdBsClSt311 = 0.84f;  // LdBsClSt (311)
  s.extra_loudness.LdBsDeMx = 0.91999996f;  // LdBsDeMx (546)
  s.extra_loudness.LdSmooW = 4.8f;  // LdSmooW (398)
  s.extra_loudness.unused_float_1 = 1.0f;  // clipper value without a parameter
  s.extra_loudness.LdSensMi = 1.2f;  // LdSensMi (394)
  s.extra_loudness.LdSensHi = 0.6f;  // LdSensHi (449)
  scale_direct_preset_levels(s);
  s.NoisLevl = 0.65f;  // NoisLevl (13)
  s.NoisLvl[1] = 0.02f;  // NoisLvl1 (218)
  s.NoisLvl[2] = 0.05f;  // NoisLvl2 (219)
  s.NoisLvl[7] = 1.5f;  // NoisLvl7 (224)
  recompute_noise_gate_thresholds(s);
}

// Serves no entry: (0, 42) runs it and then writes its own values over part of it.
void direct_preset_0_42_base(EngineSettings& s) {
  s.MainPreA = 20.0f;  // MainPreA (6)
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
  s.OvEnab = 1;  // OvEnab (349)
  s.LoEnab = 1;  // LoEnab (278)
  s.final_limiter.FiLiEnab = 1;  // FiLiEnab (105)
  s.AbEnab = 0;  // AbEnab (340)
  s.BbEnable = 0;  // BbEnable (244)
  s.FmPilVol = 9.0f;  // FmPilVol (115)
  s.FmRdsVol = 4.55f;  // FmRdsVol (116)
  s.FmOverdr = 1.0403f;  // FmOverdr (159)
  s.LoTime = 18.51f;  // LoTime (279)
  s.agc.AgTarget = 54840.0f;  // AgTarget (27)
  s.agc.AgBands = 3;  // AgBands (254)
  s.final_limiter.FiLiAmp = 0.5f;  // FiLiAmp (107)
  s.extra_loudness.LdBsClSt311 = 0.9f;  // LdBsClSt (311)
  s.extra_loudness.LdBsDeMx = 0.95f;  // LdBsDeMx (546)
  s.extra_loudness.unused_float_1 = 1.0f;  // clipper value without a parameter
  s.extra_loudness.LdSensMi = 1.4f;  // LdSensMi (394)
  s.extra_loudness.LdSensHi = 0.5f;  // LdSensHi (449)
  scale_direct_preset_levels(s);
  s.NoisLevl = 0.5f;  // NoisLevl (13)
  s.NoisLvl[1] = 0.010100961f;  // NoisLvl1 (218)
  recompute_noise_gate_thresholds(s);
}

// (0, 42) and its web version (1, 36): the base, then a softer post amplifier, its own sensitivities
// (scaled once more, so the base's scaling is overwritten) and band values.
void direct_preset_0_42(EngineSettings& s) {
  direct_preset_0_42_base(s);
  s.extra_loudness.LdBsClDy = 0.5f;  // LdBsClDy (294)
  s.MainPosA = 0.89f;  // MainPosA (7)
  s.extra_loudness.LdSensHi = 0.5f;  // LdSensHi (449)
  s.LdEnab = 1;  // LdEnab (539)
  s.LdVal = 0.21f;  // LdVal (8)
  s.deesser_limit.LdHiDees = 200000.0f;  // LdHiDees (419)
  s.extra_loudness.LdDisMi = 0.0f;  // LdDisMi (292)
  s.extra_loudness.LdDisHi411 = 0.0f;  // LdDisHi (411)
  s.extra_loudness.LdSensMi = 1.4f;  // LdSensMi (394)
  scale_direct_preset_levels(s);
  s.extra_loudness.LdBsShSt = 0.28f;  // LdBsShSt (441)
  s.extra_loudness.LdSmooW = 8.0f;  // LdSmooW (398)
  s.extra_loudness.LdBsClSt409 = 7;  // LdBsClSt (409)
  s.agc.AgRmPA1 = 1.7f;  // AgRmPA1 (256)
  s.multiband_compressor.MbDowB[9] = 0.000800001f;  // MbDowB09 (63)
  s.multiband_compressor.MbDowB[10] = 0.000728166f;  // MbDowB10 (64)
  s.multiband_compressor.MbClpB[7] = 2.7037039f;  // MbClpB07 (71)
  s.multiband_compressor.MbClpB[8] = 1.9850748f;  // MbClpB08 (72)
  s.multiband_compressor.MbClpB[9] = 1.5316458f;  // MbClpB09 (73)
  s.multiband_compressor.MbClpB[10] = 1.4390242f;  // MbClpB10 (74)
  s.multiband_compressor.MbEquB[1] = 2.0769231f;  // MbEquB01 (75)
  s.multiband_compressor.MbEquB[2] = 1.4390242f;  // MbEquB02 (76)
  s.multiband_compressor.MbEquB[10] = 1.3255813f;  // MbEquB10 (84)
  s.output_filter.lowpass_hz = 18000.0f;  // BpLowFrq (99)
  s.phase_rotator.PrRot = 4.0f;  // PrRot (260)
  s.final_limiter.FiLiAmp = 0.68f;  // FiLiAmp (107)
}

}  // namespace orvalis
