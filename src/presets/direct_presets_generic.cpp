// The direct-write presets of the generic entries and the single presets of categories 1 and 2.
//
// Each body is a fixed list of engine values in the order it assigns them,
// as the engine holds them (the clipper drive `LdVal` is the factor minus 1).
// A body runs right after Engine::reset_defaults; what it leaves out keeps
// the reset's value. Bodies that write the clipper's mids and highs
// sensitivities scale them once, right after writing them; bodies that touch
// the noise gate's levels recompute its band thresholds after the last one.
//
// Generated data: edit the values here, keep the order of the rules.
// Main thread only, while no block runs.
#include "engine/engine.h"
#include "presets/direct_preset_rules.h"
#include "presets/direct_presets.h"

namespace orvalis {

// (0, 0) "Constant volume, increased stereo": AGC, fast multiband compression with every band at one speed, stereo boost.
void direct_preset_0_0(Engine& engine) {
  EngineSettings& s = engine.settings;
  s.AgEnable = 1;  // AgEnable (25)
  s.MbEnable = 1;  // MbEnable (33)
  s.multiband_compressor.MbUp_B[0] = 0.00005f;  // attack speed, band 0 (no parameter)
  s.multiband_compressor.MbDowB[0] = 0.0004f;  // decay speed, band 0 (no parameter)
  s.multiband_compressor.MbUp_B[1] = 0.00005f;  // MbUp_B01 (45)
  s.multiband_compressor.MbDowB[1] = 0.0004f;  // MbDowB01 (55)
  s.multiband_compressor.MbUp_B[2] = 0.00005f;  // MbUp_B02 (46)
  s.multiband_compressor.MbDowB[2] = 0.0004f;  // MbDowB02 (56)
  s.multiband_compressor.MbUp_B[3] = 0.00005f;  // MbUp_B03 (47)
  s.multiband_compressor.MbDowB[3] = 0.0004f;  // MbDowB03 (57)
  s.multiband_compressor.MbUp_B[4] = 0.00005f;  // MbUp_B04 (48)
  s.multiband_compressor.MbDowB[4] = 0.0004f;  // MbDowB04 (58)
  s.multiband_compressor.MbUp_B[5] = 0.00005f;  // MbUp_B05 (49)
  s.multiband_compressor.MbDowB[5] = 0.0004f;  // MbDowB05 (59)
  s.multiband_compressor.MbUp_B[6] = 0.00005f;  // MbUp_B06 (50)
  s.multiband_compressor.MbDowB[6] = 0.0004f;  // MbDowB06 (60)
  s.multiband_compressor.MbUp_B[7] = 0.00005f;  // MbUp_B07 (51)
  s.multiband_compressor.MbDowB[7] = 0.0004f;  // MbDowB07 (61)
  s.multiband_compressor.MbUp_B[8] = 0.00005f;  // MbUp_B08 (52)
  s.multiband_compressor.MbDowB[8] = 0.0004f;  // MbDowB08 (62)
  s.multiband_compressor.MbUp_B[9] = 0.00005f;  // MbUp_B09 (53)
  s.multiband_compressor.MbDowB[9] = 0.0004f;  // MbDowB09 (63)
  s.multiband_compressor.MbUp_B[10] = 0.00005f;  // MbUp_B10 (54)
  s.multiband_compressor.MbDowB[10] = 0.0004f;  // MbDowB10 (64)
  s.multiband_compressor.MbComLim = 1.0f;  // MbComLim (85)
  s.StAzimEn = 1;  // StAzimEn (225)
  s.multiband_compressor.MbFiMax = 0.6f;  // MbFiMax (93)
  s.StBoosEn = 1;  // StBoosEn (227)
  s.multiband_compressor.MbFiDow = 0.5f;  // MbFiDow (94)
  s.multiband_compressor.MbPost = 1;  // MbPost (87)
  s.multiband_compressor.MbFiClp = 1.0f;  // MbFiClp (95)
  s.MainPreA = 10.0f;  // MainPreA (6)
  s.MainPosA = 0.93f;  // MainPosA (7)
  s.final_limiter.FiLiAmp = 1.0f;  // FiLiAmp (107)
  s.final_limiter.FiLiEnab = 1;  // FiLiEnab (105)
  s.multiband_compressor.StBoStr = 3.0f;  // StBoStr (228)
  s.multiband_compressor.StBoMxIn229 = 2.0f;  // StBoMxIn (229)
}

// (0, 1): (0, 0) with the noise gate switched on first.
void direct_preset_0_1(Engine& engine) {
  EngineSettings& s = engine.settings;
  s.NoisEnab = 1;  // NoisEnab (11)
  direct_preset_0_0(engine);
}

// (0, 2) "Speech": multiband compression with band clipping and a hard output limit; no AGC.
void direct_preset_0_2(Engine& engine) {
  EngineSettings& s = engine.settings;
  s.MbEnable = 1;  // MbEnable (33)
  s.NoisEnab = 1;  // NoisEnab (11)
  s.HaEnab = 1;  // HaEnab (10)
  s.final_limiter.FiLiEnab = 1;  // FiLiEnab (105)
  s.multiband_compressor.MbEnClip = 1;  // MbEnClip (90)
  s.multiband_compressor.MbUp_B[0] = 0.00008f;  // attack speed, band 0 (no parameter)
  s.multiband_compressor.MbDowB[0] = 0.0003f;  // decay speed, band 0 (no parameter)
  s.multiband_compressor.MbUp_B[1] = 0.00008f;  // MbUp_B01 (45)
  s.multiband_compressor.MbDowB[1] = 0.0003f;  // MbDowB01 (55)
  s.multiband_compressor.MbUp_B[2] = 0.00008f;  // MbUp_B02 (46)
  s.multiband_compressor.MbDowB[2] = 0.0003f;  // MbDowB02 (56)
  s.multiband_compressor.MbUp_B[3] = 0.00008f;  // MbUp_B03 (47)
  s.multiband_compressor.MbDowB[3] = 0.0003f;  // MbDowB03 (57)
  s.multiband_compressor.MbUp_B[4] = 0.00008f;  // MbUp_B04 (48)
  s.multiband_compressor.MbDowB[4] = 0.0003f;  // MbDowB04 (58)
  s.multiband_compressor.MbUp_B[5] = 0.00008f;  // MbUp_B05 (49)
  s.multiband_compressor.MbDowB[5] = 0.0003f;  // MbDowB05 (59)
  s.multiband_compressor.MbUp_B[6] = 0.00008f;  // MbUp_B06 (50)
  s.multiband_compressor.MbDowB[6] = 0.0003f;  // MbDowB06 (60)
  s.multiband_compressor.MbUp_B[7] = 0.00008f;  // MbUp_B07 (51)
  s.multiband_compressor.MbDowB[7] = 0.0003f;  // MbDowB07 (61)
  s.multiband_compressor.MbUp_B[8] = 0.00008f;  // MbUp_B08 (52)
  s.multiband_compressor.MbDowB[8] = 0.0003f;  // MbDowB08 (62)
  s.multiband_compressor.MbUp_B[9] = 0.00008f;  // MbUp_B09 (53)
  s.multiband_compressor.MbDowB[9] = 0.0003f;  // MbDowB09 (63)
  s.multiband_compressor.MbUp_B[10] = 0.00008f;  // MbUp_B10 (54)
  s.multiband_compressor.MbDowB[10] = 0.0003f;  // MbDowB10 (64)
  s.MainPreA = 10.0f;  // MainPreA (6)
  s.MainPosA = 0.93f;  // MainPosA (7)
  s.multiband_compressor.MbComLim = 0.8f;  // MbComLim (85)
  s.multiband_compressor.MbFiMax = 0.7f;  // MbFiMax (93)
  s.multiband_compressor.MbFiDow = 0.4f;  // MbFiDow (94)
  s.multiband_compressor.MbFiClp = 1.2f;  // MbFiClp (95)
  s.multiband_compressor.MbPost = 1;  // MbPost (87)
  s.final_limiter.FiLiAmp = 1.0f;  // FiLiAmp (107)
  s.multiband_compressor.MbMaxB[1] = 1500.0f;  // MbMaxB01 (35)
  s.multiband_compressor.MbMaxB[2] = 2600.0f;  // MbMaxB02 (36)
  s.multiband_compressor.MbMaxB[3] = 5200.0f;  // MbMaxB03 (37)
  s.multiband_compressor.MbMaxB[4] = 6800.0f;  // MbMaxB04 (38)
  s.multiband_compressor.MbMaxB[5] = 7100.0f;  // MbMaxB05 (39)
  s.multiband_compressor.MbMaxB[6] = 7000.0f;  // MbMaxB06 (40)
  s.multiband_compressor.MbMaxB[7] = 6200.0f;  // MbMaxB07 (41)
  s.multiband_compressor.MbMaxB[8] = 4200.0f;  // MbMaxB08 (42)
  s.multiband_compressor.MbMaxB[9] = 2400.0f;  // MbMaxB09 (43)
  s.multiband_compressor.MbMaxB[10] = 1200.0f;  // MbMaxB10 (44)
  s.multiband_compressor.MbClpB[1] = 20.0f;  // MbClpB01 (65)
  s.multiband_compressor.MbClpB[2] = 20.0f;  // MbClpB02 (66)
  s.multiband_compressor.MbClpB[3] = 3.0f;  // MbClpB03 (67)
  s.multiband_compressor.MbClpB[4] = 2.5f;  // MbClpB04 (68)
  s.multiband_compressor.MbClpB[5] = 2.2f;  // MbClpB05 (69)
  s.multiband_compressor.MbClpB[6] = 2.2f;  // MbClpB06 (70)
}

// (0, 56) "Watching a movie (12 ms)": a short block (2^9 samples) with no stage that adds look-ahead.
void direct_preset_0_56(Engine& engine) {
  EngineSettings& s = engine.settings;
  s.MbEnable = 1;  // MbEnable (33)
  s.multiband_compressor.MbUp_B[0] = 0.00005f;  // attack speed, band 0 (no parameter)
  s.multiband_compressor.MbDowB[0] = 0.0004f;  // decay speed, band 0 (no parameter)
  s.multiband_compressor.MbUp_B[1] = 0.00005f;  // MbUp_B01 (45)
  s.multiband_compressor.MbDowB[1] = 0.0004f;  // MbDowB01 (55)
  s.multiband_compressor.MbUp_B[2] = 0.00005f;  // MbUp_B02 (46)
  s.multiband_compressor.MbDowB[2] = 0.0004f;  // MbDowB02 (56)
  s.multiband_compressor.MbUp_B[3] = 0.00005f;  // MbUp_B03 (47)
  s.multiband_compressor.MbDowB[3] = 0.0004f;  // MbDowB03 (57)
  s.multiband_compressor.MbUp_B[4] = 0.00005f;  // MbUp_B04 (48)
  s.multiband_compressor.MbDowB[4] = 0.0004f;  // MbDowB04 (58)
  s.multiband_compressor.MbUp_B[5] = 0.00005f;  // MbUp_B05 (49)
  s.multiband_compressor.MbDowB[5] = 0.0004f;  // MbDowB05 (59)
  s.multiband_compressor.MbUp_B[6] = 0.00005f;  // MbUp_B06 (50)
  s.multiband_compressor.MbDowB[6] = 0.0004f;  // MbDowB06 (60)
  s.multiband_compressor.MbUp_B[7] = 0.00005f;  // MbUp_B07 (51)
  s.multiband_compressor.MbDowB[7] = 0.0004f;  // MbDowB07 (61)
  s.multiband_compressor.MbUp_B[8] = 0.00005f;  // MbUp_B08 (52)
  s.multiband_compressor.MbDowB[8] = 0.0004f;  // MbDowB08 (62)
  s.multiband_compressor.MbUp_B[9] = 0.00005f;  // MbUp_B09 (53)
  s.multiband_compressor.MbDowB[9] = 0.0004f;  // MbDowB09 (63)
  s.multiband_compressor.MbUp_B[10] = 0.00005f;  // MbUp_B10 (54)
  s.multiband_compressor.MbDowB[10] = 0.0004f;  // MbDowB10 (64)
  s.multiband_compressor.MbComLim = 1.0f;  // MbComLim (85)
  s.StBoosEn = 1;  // StBoosEn (227)
  s.multiband_compressor.MbFiMax = 0.6f;  // MbFiMax (93)
  s.multiband_compressor.MbFiDow = 0.5f;  // MbFiDow (94)
  s.multiband_compressor.MbPost = 1;  // MbPost (87)
  s.multiband_compressor.MbFiClp = 1.0f;  // MbFiClp (95)
  s.MainPreA = 10.0f;  // MainPreA (6)
  s.MainPosA = 0.93f;  // MainPosA (7)
  s.final_limiter.FiLiAmp = 1.0f;  // FiLiAmp (107)
  s.final_limiter.FiLiEnab = 1;  // FiLiEnab (105)
  s.multiband_compressor.StBoStr = 3.0f;  // StBoStr (228)
  s.GlobLate = 9;  // GlobLate (263)
}

// (1, 48): bands 1 to 5 of the multiband clipper off (20), bands 6 to 10 clipping.
void direct_preset_1_48(Engine& engine) {
  EngineSettings& s = engine.settings;
  s.MainPreA = 6.0f;  // MainPreA (6)
  s.MainPosA = 1.0f;  // MainPosA (7)
  s.AgEnable = 1;  // AgEnable (25)
  s.MbEnable = 1;  // MbEnable (33)
  s.NoisEnab = 1;  // NoisEnab (11)
  s.SiEnab = 1;  // SiEnab (281)
  s.SiAgc = 1;  // SiAgc (287)
  s.StAzimEn = 1;  // StAzimEn (225)
  s.StBoosEn = 1;  // StBoosEn (227)
  s.BpEnable = 1;  // BpEnable (98)
  s.PrEnable = 1;  // PrEnable (257)
  s.HaEnab = 1;  // HaEnab (10)
  s.LoEnab = 1;  // LoEnab (278)
  s.final_limiter.FiLiEnab = 1;  // FiLiEnab (105)
  s.StImagEn = 0;  // StImagEn (226)
  s.LoTime = 30.0f;  // LoTime (279)
  s.multiband_compressor.MbUp_B[0] = 0.00006f;  // attack speed, band 0 (no parameter)
  s.multiband_compressor.MbUp_B[1] = 0.00006f;  // MbUp_B01 (45)
  s.multiband_compressor.MbUp_B[2] = 0.00006f;  // MbUp_B02 (46)
  s.multiband_compressor.MbUp_B[3] = 0.00006f;  // MbUp_B03 (47)
  s.multiband_compressor.MbUp_B[4] = 0.00006f;  // MbUp_B04 (48)
  s.multiband_compressor.MbUp_B[5] = 0.00006f;  // MbUp_B05 (49)
  s.multiband_compressor.MbUp_B[6] = 0.00006f;  // MbUp_B06 (50)
  s.multiband_compressor.MbUp_B[7] = 0.00006f;  // MbUp_B07 (51)
  s.multiband_compressor.MbUp_B[8] = 0.00006f;  // MbUp_B08 (52)
  s.multiband_compressor.MbUp_B[9] = 0.00006f;  // MbUp_B09 (53)
  s.multiband_compressor.MbUp_B[10] = 0.00006f;  // MbUp_B10 (54)
  s.multiband_compressor.MbDowB[0] = 0.00045f;  // decay speed, band 0 (no parameter)
  s.multiband_compressor.MbDowB[1] = 0.00045f;  // MbDowB01 (55)
  s.multiband_compressor.MbDowB[2] = 0.00045f;  // MbDowB02 (56)
  s.multiband_compressor.MbDowB[3] = 0.00045f;  // MbDowB03 (57)
  s.multiband_compressor.MbDowB[4] = 0.00045f;  // MbDowB04 (58)
  s.multiband_compressor.MbDowB[5] = 0.00045f;  // MbDowB05 (59)
  s.multiband_compressor.MbDowB[6] = 0.00045f;  // MbDowB06 (60)
  s.multiband_compressor.MbDowB[7] = 0.00045f;  // MbDowB07 (61)
  s.multiband_compressor.MbDowB[8] = 0.00045f;  // MbDowB08 (62)
  s.multiband_compressor.MbDowB[9] = 0.00045f;  // MbDowB09 (63)
  s.multiband_compressor.MbDowB[10] = 0.00045f;  // MbDowB10 (64)
  s.multiband_compressor.MbClpB[0] = 20.0f;  // clip position, band 0 (no parameter)
  s.multiband_compressor.MbClpB[1] = 20.0f;  // MbClpB01 (65)
  s.multiband_compressor.MbClpB[2] = 20.0f;  // MbClpB02 (66)
  s.multiband_compressor.MbClpB[3] = 20.0f;  // MbClpB03 (67)
  s.multiband_compressor.MbClpB[4] = 20.0f;  // MbClpB04 (68)
  s.multiband_compressor.MbClpB[5] = 20.0f;  // MbClpB05 (69)
  s.multiband_compressor.MbClpB[6] = 20.0f;  // MbClpB06 (70)
  s.multiband_compressor.MbClpB[7] = 20.0f;  // MbClpB07 (71)
  s.multiband_compressor.MbClpB[8] = 20.0f;  // MbClpB08 (72)
  s.multiband_compressor.MbClpB[9] = 20.0f;  // MbClpB09 (73)
  s.multiband_compressor.MbClpB[10] = 20.0f;  // MbClpB10 (74)
  s.multiband_compressor.MbClpB[6] = 2.5f;  // MbClpB06 (70)
  s.multiband_compressor.MbClpB[7] = 2.2f;  // MbClpB07 (71)
  s.multiband_compressor.MbClpB[8] = 2.0f;  // MbClpB08 (72)
  s.multiband_compressor.MbClpB[9] = 1.9f;  // MbClpB09 (73)
  s.multiband_compressor.MbClpB[10] = 1.8f;  // MbClpB10 (74)
  s.agc.AgTarget = 27420.0f;  // AgTarget (27)
  s.agc.AgBands = 3;  // AgBands (254)
  s.final_limiter.FiLiAmp = 1.5f;  // FiLiAmp (107)
  s.NoisLevl = 0.8f;  // NoisLevl (13)
  s.NoisLvl[1] = 0.02f;  // NoisLvl1 (218)
  s.NoisLvl[2] = 0.05f;  // NoisLvl2 (219)
  s.NoisLvl[7] = 1.5f;  // NoisLvl7 (224)
  recompute_noise_gate_thresholds(s);
}

// (2, 29): sets the FM Europe switches itself; no variant step follows it.
void direct_preset_2_29(Engine& engine) {
  EngineSettings& s = engine.settings;
  s.MainPreA = 16.0f;  // MainPreA (6)
  s.MainPosA = 1.0f;  // MainPosA (7)
  s.LdVal = 1.2f;  // LdVal (8)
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
  s.HaEnab = 1;  // HaEnab (10)
  s.final_limiter.FiLiEnab = 1;  // FiLiEnab (105)
  s.FmEnab = 1;  // FmEnab (109)
  s.FmPreOn = 1;  // FmPreOn (110)
  s.preemphasis.emphasis_choice = 0;  // FmPreTm (111)
  s.derived.preemphasis_twin.emphasis_choice = 0;  // second pre-emphasis time selector (no parameter): 50 us
  s.FmPilVol = 8.0f;  // FmPilVol (115)
  s.FmRdsVol = 3.9f;  // FmRdsVol (116)
  s.FmOverdr = 1.0401f;  // FmOverdr (159)
  s.agc.AgTarget = 45760.0f;  // AgTarget (27)
  s.final_limiter.FiLiAmp = 0.85f;  // FiLiAmp (107)
  s.extra_loudness.LdBsClSt311 = 0.88f;  // LdBsClSt (311)
  s.extra_loudness.LdBsDeMx = delay_clip_fallback_level(s.extra_loudness.LdBsClSt311);  // LdBsDeMx (546)
  s.extra_loudness.unused_float_1 = 1.0f;  // clipper value without a parameter
  s.NoisLvl[6] = 1.2f;  // NoisLvl6 (223)
  recompute_noise_gate_threshold(s, 6);
  s.NoisLvl[7] = 1.4f;  // NoisLvl7 (224)
  recompute_noise_gate_threshold(s, 7);
}

}  // namespace orvalis
