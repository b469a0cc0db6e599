// Direct-write contributor presets of category 0, entries 50 to 57 (also served to their web and FM versions).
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

// (0, 50) and its web version (1, 44).
void direct_preset_0_50(EngineSettings& s) {
  s.MainPreA = 10.0f;  // MainPreA (6)
  s.MainPosA = 0.95f;  // MainPosA (7)
  s.LdVal = 1.0f;  // LdVal (8)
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
  s.final_limiter.FiLiEnab = 0;  // FiLiEnab (105)
  s.agc.AgTarget = 42000.0f;  // AgTarget (27)
  s.agc.AgBands = 3;  // AgBands (254)
  s.extra_loudness.LdBsClSt311 = 0.89f;  // LdBsClSt (311)
  s.extra_loudness.LdBsDeMx = 0.945f;  // LdBsDeMx (546)
  s.extra_loudness.unused_float_1 = 2.4f;  // clipper value without a parameter
  s.extra_loudness.LdSensMi = 1.5f;  // LdSensMi (394)
  s.extra_loudness.LdSensHi = 0.5f;  // LdSensHi (449)
  scale_direct_preset_levels(s);
  recompute_noise_gate_thresholds(s);
}

// (0, 51) and its web version (1, 45).
void direct_preset_0_51(EngineSettings& s) {
  s.MainPreA = 8.0f;  // MainPreA (6)
  s.MainPosA = 1.0f;  // MainPosA (7)
  s.LdVal = 0.5f;  // LdVal (8)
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
  s.LoEnab = 1;  // LoEnab (278)
  s.final_limiter.FiLiEnab = 1;  // FiLiEnab (105)
  s.StAzFake = 1;  // StAzFake (543)
  s.channel_delay.StAzChan = -0.0006859f;  // StAzChan (97)
  s.LoTime = 12.0f;  // LoTime (279)
  s.agc.AgTarget = 86400.0f;  // AgTarget (27)
  s.agc.AgBands = 3;  // AgBands (254)
  s.final_limiter.FiLiAmp = 1.13f;  // FiLiAmp (107)
  s.extra_loudness.LdBsClSt311 = 1.2f;  // LdBsClSt (311)
  s.extra_loudness.LdBsDeMx = 1.2f;  // LdBsDeMx (546)
}

// (0, 52) and its web version (1, 46).
void direct_preset_0_52(EngineSettings& s) {
  s.MainPreA = 5.0f;  // MainPreA (6)
  s.MainPosA = 0.98f;  // MainPosA (7)
  s.LdVal = 0.2f;  // LdVal (8)
  s.AgEnable = 1;  // AgEnable (25)
  s.MbEnable = 1;  // MbEnable (33)
  s.NoisEnab = 1;  // NoisEnab (11)
  s.SiEnab = 1;  // SiEnab (281)
  s.StAzimEn = 1;  // StAzimEn (225)
  s.StBoosEn = 1;  // StBoosEn (227)
  s.BpEnable = 1;  // BpEnable (98)
  s.BbEnable = 1;  // BbEnable (244)
  s.LdEnab = 1;  // LdEnab (539)
  s.LdBsPrEn = 1;  // LdBsPrEn (212)
  s.final_limiter.FiLiEnab = 1;  // FiLiEnab (105)
  s.agc.AgTarget = 104240.0f;  // AgTarget (27)
  s.agc.AgBands = 3;  // AgBands (254)
  s.final_limiter.FiLiAmp = 1.0f;  // FiLiAmp (107)
  s.extra_loudness.LdBsClSt311 = 0.83f;  // LdBsClSt (311)
  s.extra_loudness.LdBsDeMx = 0.91499996f;  // LdBsDeMx (546)
  s.NoisLevl = 0.7f;  // NoisLevl (13)
  s.NoisLvl[1] = 0.02f;  // NoisLvl1 (218)
  s.NoisLvl[2] = 0.05f;  // NoisLvl2 (219)
  s.NoisLvl[7] = 1.5f;  // NoisLvl7 (224)
  recompute_noise_gate_thresholds(s);
}

// (0, 53), (1, 47), (2, 30) and (3, 29).
void direct_preset_0_53(EngineSettings& s) {
  s.MainPreA = 3.14f;  // MainPreA (6)
  s.MainPosA = 1.0f;  // MainPosA (7)
  s.LdVal = 1.1f;  // LdVal (8)
  s.AgEnable = 1;  // AgEnable (25)
  s.MbEnable = 1;  // MbEnable (33)
  s.StAzimEn = 1;  // StAzimEn (225)
  s.StBoosEn = 1;  // StBoosEn (227)
  s.LdEnab = 1;  // LdEnab (539)
  s.LdBsPrEn = 1;  // LdBsPrEn (212)
  s.HaEnab = 1;  // HaEnab (10)
  s.final_limiter.FiLiEnab = 1;  // FiLiEnab (105)
  s.multiband_compressor.MbUp_B[0] = 0.00004f;  // attack speed, band 0 (no parameter)
  s.multiband_compressor.MbUp_B[1] = 0.00004f;  // MbUp_B01 (45)
  s.multiband_compressor.MbUp_B[2] = 0.00004f;  // MbUp_B02 (46)
  s.multiband_compressor.MbUp_B[3] = 0.00004f;  // MbUp_B03 (47)
  s.multiband_compressor.MbUp_B[4] = 0.00004f;  // MbUp_B04 (48)
  s.multiband_compressor.MbUp_B[5] = 0.00004f;  // MbUp_B05 (49)
  s.multiband_compressor.MbUp_B[6] = 0.00004f;  // MbUp_B06 (50)
  s.multiband_compressor.MbUp_B[7] = 0.00004f;  // MbUp_B07 (51)
  s.multiband_compressor.MbUp_B[8] = 0.00004f;  // MbUp_B08 (52)
  s.multiband_compressor.MbUp_B[9] = 0.00004f;  // MbUp_B09 (53)
  s.multiband_compressor.MbUp_B[10] = 0.00004f;  // MbUp_B10 (54)
  s.multiband_compressor.MbDowB[0] = 0.0005f;  // decay speed, band 0 (no parameter)
  s.multiband_compressor.MbDowB[1] = 0.0005f;  // MbDowB01 (55)
  s.multiband_compressor.MbDowB[2] = 0.0005f;  // MbDowB02 (56)
  s.multiband_compressor.MbDowB[3] = 0.0005f;  // MbDowB03 (57)
  s.multiband_compressor.MbDowB[4] = 0.0005f;  // MbDowB04 (58)
  s.multiband_compressor.MbDowB[5] = 0.0005f;  // MbDowB05 (59)
  s.multiband_compressor.MbDowB[6] = 0.0005f;  // MbDowB06 (60)
  s.multiband_compressor.MbDowB[7] = 0.0005f;  // MbDowB07 (61)
  s.multiband_compressor.MbDowB[8] = 0.0005f;  // MbDowB08 (62)
  s.multiband_compressor.MbDowB[9] = 0.0005f;  // MbDowB09 (63)
  s.multiband_compressor.MbDowB[10] = 0.0005f;  // MbDowB10 (64)
  s.multiband_compressor.MbDowB[1] = 0.0003f;  // MbDowB01 (55)
  s.multiband_compressor.MbDowB[2] = 0.00035f;  // MbDowB02 (56)
  s.multiband_compressor.MbDowB[3] = 0.00045f;  // MbDowB03 (57)
  s.agc.AgTarget = 34920.0f;  // AgTarget (27)
  s.final_limiter.FiLiAmp = 0.75f;  // FiLiAmp (107)
  s.extra_loudness.LdBsClSt311 = 0.91f;  // LdBsClSt (311)
  s.extra_loudness.LdBsDeMx = 0.95500004f;  // LdBsDeMx (546)
}

// (0, 57), (2, 46) and (3, 33).
void direct_preset_0_57(EngineSettings& s) {
  s.MainPreA = 16.0f;  // MainPreA (6)
  s.MainPosA = 1.0f;  // MainPosA (7)
  s.LdVal = 1.79f;  // LdVal (8)
  s.AgEnable = 1;  // AgEnable (25)
  s.MbEnable = 1;  // MbEnable (33)
  s.NoisEnab = 1;  // NoisEnab (11)
  s.AbEnab = 1;  // AbEnab (340)
  s.StAzimEn = 1;  // StAzimEn (225)
  s.StBoosEn = 1;  // StBoosEn (227)
  s.BpEnable = 1;  // BpEnable (98)
  s.PrEnable = 1;  // PrEnable (257)
  s.LdEnab = 1;  // LdEnab (539)
  s.LdBsPrEn = 1;  // LdBsPrEn (212)
  s.HaEnab = 1;  // HaEnab (10)
  s.final_limiter.FiLiEnab = 1;  // FiLiEnab (105)
  s.SiEnab = 0;  // SiEnab (281)
  s.BbEnable = 0;  // BbEnable (244)
  s.GlobLate = 9;  // GlobLate (263)
  s.FmPilVol = 8.0f;  // FmPilVol (115)
  s.FmRdsVol = 4.04f;  // FmRdsVol (116)
  s.FmOverdr = 1.0301f;  // FmOverdr (159)
  s.low_latency.MbIAhead = 64;  // MbIAhead (333)
  s.low_latency.MbIBack = 60;  // MbIBack (332)
  s.agc.AgTarget = 60060.0f;  // AgTarget (27)
  s.agc.AgBands = 2;  // AgBands (254)
  s.final_limiter.FiLiAmp = 0.55f;  // FiLiAmp (107)
  s.extra_loudness.LdBsClSt311 = 0.88f;  // LdBsClSt (311)
  s.extra_loudness.LdBsDeMx = 0.945f;  // LdBsDeMx (546)
  s.extra_loudness.unused_float_1 = 1.0f;  // clipper value without a parameter
  s.extra_loudness.LdSensMi = 1.45f;  // LdSensMi (394)
  s.extra_loudness.LdSensHi = 0.6f;  // LdSensHi (449)
  scale_direct_preset_levels(s);
  s.NoisLevl = 0.45f;  // NoisLevl (13)
  s.NoisLvl[1] = 0.02f;  // NoisLvl1 (218)
  s.NoisLvl[2] = 0.05f;  // NoisLvl2 (219)
  s.NoisLvl[7] = 1.5f;  // NoisLvl7 (224)
  recompute_noise_gate_thresholds(s);
}

}  // namespace orvalis
