#include "records/preset_defaults_reset.h"

#include <algorithm>

namespace orvalis {

namespace {

// Per-stage records. Comments name the parameter number of each bound value.

void reset_classic_multiband(MultibandCompressorSettings& r) {
  // Slot 0 has no parameter but is written all the same; slots 1..10 are bands 1..10.
  constexpr float kMaxVolumeFactor[MultibandCompressorSettings::kSlots] = {1.0f,  6.27f, 7.29f, 7.29f, 7.12f, 7.12f,
                                                                          6.78f, 5.42f, 3.56f, 2.2f,  1.19f};
  constexpr float kClip[MultibandCompressorSettings::kSlots] = {1.5f, 3.0f, 3.0f, 2.5f, 2.0f, 2.0f,
                                                                2.0f, 2.0f, 2.0f, 2.0f, 2.0f};
  // Bands 1..8 at 1, 2, 4 ... 128 times 44100/1024 Hz; slot 0 is not written.
  constexpr float kCentreHz[MultibandCompressorSettings::kSlots] = {
      0.0f, 43.06640625f, 86.1328125f, 172.265625f, 344.53125f, 689.0625f, 1378.125f, 2756.25f, 5512.5f,
      10000.0f, 15000.0f};
  for (int i = 0; i < MultibandCompressorSettings::kSlots; ++i) {
    r.MbMaxB[i] = kMaxVolumeFactor[i] * 1000.0f;  // 35..44
    r.MbUp_B[i] = 0.00005f;                       // 45..54
    r.MbDowB[i] = 0.0004f;                        // 55..64
    r.MbClpB[i] = kClip[i];                       // 65..74
    r.MbEquB[i] = 1.0f;                           // 75..84
    if (i > 0) r.MbFrqB[i] = kCentreHz[i];        // 320..329
  }
  r.MbEnEq = 0;  // 91
  r.MbEnEqBf = 0;  // 92
  r.MbComLim = 0.0f;  // 85
  r.MbFiClp = 2.5f;  // 95
  r.MbFiMax = 1.0f;  // 93
  r.MbFiDow = 0.0007f;  // 94
  r.MbEnClip = 1;  // 90
  r.MbPost = 0;  // 87
  r.StBoStr = 1.0f;  // 228
  r.StBoMxIn229 = 3.0f;  // 229 maximum amplification
  r.StBoMxIn230 = 1.0f;  // 230 stereo multiplier
  r.StBoAbov = 1;  // 231
  r.MbFlat = 1;  // 290
  r.MbSteeOn = 1;  // 334
  r.MbSteep = 0.3f;  // 331
  r.MbLckB12 = 0.0f;  // 406
  r.MbVoicPr = 1.0f;  // 405
  r.MbVoicB1 = 4;  // 455
  r.MbVoicB2 = 7;  // 456
}

void reset_stereo_image(StereoImageSettings& r) {
  r.StImPhas19 = 1.0f;  // 19 image phase amplifier
  r.StImWidt = 1.0f;  // 22
  r.StImPhas23 = 0.0f;  // 23 extra phase shift
  r.StImLim = 1.0f;  // 20
  r.StImMxPh = 1.0f;  // 21
  r.StImStSt = 0.0f;  // 24
  r.StImCBas = 0;  // 16
  r.StAzLim = 60.0f;  // 17
  r.StAzSpd = 0.2f;  // 18
  r.derived.azimuth_on = 1;  // the three unbound switches
  r.derived.azimuth_allowed = 1;
  r.derived.image_on = 1;
}

void reset_phase_rotator(PhaseRotatorSettings& r) {
  r.PrFrq = 700.0f;  // 258
  r.PrSpd = 1400.0f;  // 259
  r.PrRot = 4.0f;  // 260
  r.PrSmoot = 0.98f;  // 261
}

void reset_singleband_peak(SinglebandCompressorSettings& r) {
  r.gain_floor = 0.0f;  // unbound
  r.full_scale = 32767;  // unbound
  r.SiMaxVol = 1.5f;  // 283
  r.SiUpSp = 0.004095f;  // 284
  r.SiDownSp = 0.000539601f;  // 285
  r.SiCoLi = 0.0f;  // 286
}

void reset_singleband_rms(SinglebandAgcSettings& r) {
  r.SiAgUpSp = 0.000007f;  // 447
  r.SiAgDnSp = 0.000241506f;  // 448
  r.SiAgMaxV = 25000.0f;  // 288
  r.SiRmPA1 = 1.5f;  // 289
}

void reset_fm_hiss(FmHissSettings& r) {
  r.FmHiMed = 25.0f;  // 315
  r.FmHiMMul = 2.0f;  // 316
  r.FmHiRed = 150.0f;  // 317
  r.FmHiHist = 2.5f;  // 318
  r.FmHiHiMe = 7.5f;  // 319
}

void reset_declipper(DeclipperSettings& r) {
  r.DcAnalog = 0;  // 356
  r.DcMaxPk = 4.0f;  // 357
  r.DcQual = 25.0f;  // 354
  r.DcStepRd = 0.87f;  // 355
  r.DcMaxDis = 0.11f;  // 358
  r.DcMarDef = 0.97f;  // 359
  r.DcMarLik = 0.8f;  // 360
  r.DcMarMay = 0.67f;  // 361
  r.DcNotBel = 2040.0f;  // 362
  r.DcChkTil = 1;  // 363
  r.DcStrMar = 0.45f;  // 364
  r.DcShoMar = 0.27f;  // 380
  r.DcShoMOn = 1;  // 381
  r.DcForHi = 0;  // 365
  r.DcIncStr = 1.0f;  // 386
  r.DcIncTxt = 1.0f;  // 387
  r.DcLMIgnL = 0.31f;  // 373
  r.DcLMIgnS = 0.62f;  // 374
  r.DcTilDef = 0.0f;  // 366
  r.DcTilMov = 0.027777778f;  // 375
  r.DcTiltOn = 1;  // 367
  r.DcTilMin = -0.25f;  // 368
  r.DcTilMax = 0.25f;  // 369
  r.DcChkSym = 0;  // 370
  r.DcIfType = 3;  // 371
  r.DcIfMar = 0.92f;  // 372
  r.DcDynLik = 1;  // 376
  r.DcDynMay = 1;  // 377
  r.DcVeiNDw = 0.44f;  // 382
  r.DcVeiSDw = 1.16f;  // 383
  r.DcVeiS2N = 1.62f;  // 384
  r.DcVeiMar = 0.9f;  // 385
  r.DcMp3 = 1;  // 1546
  r.DcMp3Mar = 0.925f;  // 352
  r.DcMp3Smp = 1;  // 353
}

void reset_extra_loudness(ClipSettings& r) {
  r.LdQual = 6.0f;  // 397
  r.LdRefl = 0.1f;  // 280
  r.LdOverLq389 = 1;  // 389 take some shortcuts
  r.LdOverLq404 = 1;  // 404 take oversampling shortcuts
  r.LdDisMi = 0.0f;  // 292
  r.LdDisBs = 0.0f;  // 312
  r.LdDisHi411 = 0.0f;  // 411 dirty highs
  r.LdDisPr = 1;  // 548
  r.LdDisHi2518 = 0;  // 2518 only for loud highs
  r.LdBsEnab = 1;  // 420
  r.LdBsClDy = 0.71f;  // 294
  r.LdBsClF1 = 80.0f;  // 395
  r.LdBsClF2 = 220.0f;  // 396
  r.LdBsClSt311 = 0.91f;  // 311 always clip deep bass below
  r.LdSensMi = 1.5f;  // 394
  r.LdSensHi = 1.0f;  // 449
  r.LdSmooW = 4.0f;  // 398
  r.LdSmooSt = 0.3f;  // 399
  r.LdHiDiAl = 0.01f;  // 400
  r.LdAsymBs = 1;  // 440
  r.LdBsDely = 0.033f;  // 545
  r.LdBsDeMx = 1.0f;  // 546
  r.LdBsDeRs = 20.0f;  // 547
  r.LdBsDeSt = 0.5f;  // 826
  r.LdBsShSt = 0.0f;  // 441
  r.LdBsShFr = 160.0f;  // 442
  r.LdHiPrio = 0.05f;  // 443
  r.LdTimeSh = 0.2f;  // 445
  r.LdTimeMi = 0.2f;  // 446
  r.LdAirSho = 2.0f;  // 465
  r.LdAirLon = 0.0f;  // 466
  r.LdAirSen = 0.5f;  // 467
  r.LdGapAlw = 0;  // 436
  r.LdGapAHq = 0;  // 437
  r.LdGapPre = 1;  // 438
  r.LdGapPHq = 1;  // 439
  r.LdBsClSt409 = 4;  // 409 bass clipping strictness
  r.LdBsClSt410 = 3;  // 410 highs distortion clipping strictness
  r.LdDisCo = 0;  // 2584
  r.LdDisCB = 0.1f;  // 2585
  r.LdDisCS = 15.0f;  // 2586
  r.LdDisCT = 3.5f;  // 2587
  r.unused_float_1 = 2.4f;  // the unbound values
  r.segment_sensitivity = 0.75f;
  r.unused_float_2 = 2.0f;
}

void reset_final_limiter(FinalLimiterSettings& r) {
  r.FiLiPrOn = 0;  // 204
  r.FiLiPrAm = 1.75f;  // 205
  r.FiLiLoCp = 0;  // 206
  r.FiLiDiff = 0;  // 106
  r.FiLiAmp = 1.0f;  // 107
  r.FiLiEnab = 0;  // 105
}

void reset_bass_boost(BassBoostSettings& r) {
  r.BbStren = 1.0f;  // 529
  r.BbFrq1 = 0.0f;  // 247
  r.BbFrq2 = 120.0f;  // 248
  r.BbHFrq1 = 120.0f;  // 249
  r.BbHFrq2 = 250.0f;  // 250
  r.BbClp = 1.5f;  // 251
  r.BbClpRel = 1;  // 252
  r.BbPreLou = 1;  // 253
  r.BbDiff = 0;  // 245
}

void reset_bs412(Bs412Settings& r) {
  r.final_core_option = 0;  // unbound
  r.B412Head = 0.15f;  // 453
  r.B412Dev = 75.0f;  // 454
  r.B412Amp = 1.0f;  // 424
  r.B412Tar = 0.0f;  // 425
  r.B412Dyn = 2.75f;  // 426
  r.B412DeE = 1.0f;  // 427
  r.B412DeB = 1.0f;  // 428
  r.B412DeBP = 0.0f;  // 429
  r.B412Dow = 3.0f;  // 430
  r.B412Up = 0.000022565f;  // 450
  r.B412Down = 0.000252777f;  // 451
  r.B412RPA = 1.5f;  // 452
  // The three values after them; the stage-flag update derives them again.
  r.derived.raw_target = 1.0f;
  r.derived.limit_level = 1.0f;
  r.derived.core_level = 1.0f;
}

void reset_agc(AgcSettings& r) {
  r.AgTarget = 35000.0f;  // 27
  r.AgUp_B[1] = 0.000002096f;  // 29
  r.AgUp_B[2] = 0.000002096f;  // 30
  r.AgDn_B[1] = 0.00026822f;  // 31
  r.AgDn_B[2] = 0.00026822f;  // 32
  r.AgBS412 = 1;  // 431
  r.Ag1770Hd = 0;  // 276
  r.Ag1770Bs = 0;  // 337
  r.AgRmPA1 = 1.3f;  // 256
  r.AgRmPA2 = 1.3f;  // 378
  r.AgGate = 512.0f;  // 274
  r.AgBands = 2;  // 254
  r.AgRelHi = 0.65f;  // 255
  r.AgReVHi = 0.33f;  // 271
  r.AgRelMHi = 3.0f;  // 270
  r.AgChSep = 0.3f;  // 277
  r.AgBasLcS = 0.5f;  // 291
  r.AgUpPush = 0.0f;  // 338
  r.AgRmPMo = 1.0f;  // 339
  r.AgJmpTr = 1.75f;  // 432
  r.AgJmpSt = 0.75f;  // 433
  r.AgGateBf = 1;  // 330
  r.AgStart = 0.0f;  // 350
  r.AgLoudVo = 0.15f;  // 444
  r.AgImpRel = 0;  // 2593
  r.AgBLat = 16384;  // 2594
  r.AgMatrix = 0;  // 2608
  r.AgMatSte = 0.5f;  // 2609
  r.AgSepBOn = 0;  // 2728
  r.AHSepHOn = 0;  // 2748
  r.AgSepBDf = 0;  // 2745
  r.AgSepBFr = 50.0f;  // 2729
  r.AgSepBFS = 12.0f;  // 2730
  r.AHSepHFr = 4000.0f;  // 2751
  r.AHSepHFS = 6.0f;  // 2752
  r.AgSepOff = 0.2f;  // 2747
  r.AHSepOff = 1.5f;  // 2749
  r.AgSepBXL = 2.0f;  // 2731
  r.AHSepHXL = 4.0f;  // 2750
  r.AgSepBIR = 10.0f;  // 2754
  r.AgSepHIR = 10.0f;  // 2753
}

// No parameter is bound to the noise gate record; its fields mirror the
// classic multiband compressor's. The band levels 1..7 follow from the global
// levels at the end of the reset.
void reset_noise_gate(NoiseGateSettings& r) {
  for (int i = 0; i < NoiseGateSettings::kSlots; ++i) {
    r.derived.band_level[i] = 32.768f;
    r.recovery_speed[i] = 0.00015f;
    r.reduction_speed[i] = 0.2f;
    r.clip_position[i] = 1.5f;
    r.band_gain[i] = 1.0f;
  }
  // Band 1's speed is the construction value itself: 0.00015 x 0.083333336
  // rounds one unit in the last place higher, and no setting carries this
  // record, so a preset and its own settings file (read into a fresh engine)
  // would run the noise gate at two speeds.
  r.recovery_speed[1] = 0.0000125f;
  r.recovery_speed[2] *= 0.5f;  // 0.000075
  r.reduction_speed[1] *= 0.125f;       // 0.025
  r.reduction_speed[2] *= 0.5f;         // 0.1
  r.clip_position[1] = 20.0f;
  r.band_gain_on = 0;
  r.band_gain_on_levels = 0;
  r.level_bias = 1.0f;
  r.unused_float_1 = 1.0f;
  r.unused_float_2 = 1.0f;
  r.unused_float_3 = 0.0007f;
  r.clip_on = 1;
  r.refilter_all = 0;
  r.upper_limit_on = 0;
  r.unused_float_4 = 1.0f;
  r.unused_float_5 = 3.0f;
  r.unused_float_6 = 1.0f;
  r.unused_byte_2 = 1;
  r.shape_on = 1;
  r.unused_byte_3 = 1;
  r.unused_float_7 = 0.3f;
  r.unused_int_1 = 0;
  // Slot 0 of the frequencies is the value before the array, which stays.
  for (int i = 1; i < NoiseGateSettings::kSlots; ++i) r.band_frequency[i] = 0.0f;
  r.unused_float_8 = 1.0f;
  r.unused_int_2 = 4;
  r.unused_int_3 = 7;
}

void reset_output_filter(FftFilterSettings& r) {
  r.lowpass_hz = 15000.0f;  // 99
  r.derived.ramp_start_hz = -1.0f;  // negative: the filter derives the transition from the block size
  r.derived.brickwall = 0;
  r.highpass_hz = 20.0f;  // 100
  r.derived.taper_on = 0;
  r.derived.taper_exact = 0;
  r.derived.taper_lower_bin = 1;
}

// Clears a curve's points and raises its revision, so that every reader
// rebuilds what it derived from the old curve. A capacity bent by a file never
// reaches past the block.
void clear_curve(CurveBlock& curve) {
  const int points = std::clamp(curve.capacity, 0, CurveBlock::kMaxPoints);
  std::fill(curve.points, curve.points + points, 0.0f);
  curve.revision += 1;
}

// A pre-emphasis selector: 50 us, no custom curve.
void reset_emphasis(CurveFilterSettings& r) {
  r.emphasis_choice = 0;
  r.custom_curve_on = 0;
  clear_curve(r.custom_curve);
}

}  // namespace

void reset_preset_defaults(EngineSettings& s) {
  s.GlobLate = 12;  // 263: blocks of 4096 samples
  reset_stereo_image(s.stereo_image_a);
  reset_stereo_image(s.derived.stereo_image_b);
  reset_classic_multiband(s.multiband_compressor);
  s.mb3.reset_band_defaults();
  s.stereo_boost_reverb.StBoRevb = 0;  // 242
  reset_phase_rotator(s.phase_rotator);
  reset_singleband_peak(s.singleband_peak);
  reset_singleband_rms(s.singleband_rms);
  s.singleband2_band.reset_defaults();
  s.nd.reset_band_defaults();
  s.post_agc_band.reset_defaults();
  s.channel_delay.StAzChan = 0.0f;  // 97
  reset_noise_gate(s.noise_gate);

  reset_output_filter(s.output_filter);
  s.highpass_order.BpPlOrd = 6;  // 379
  reset_output_filter(s.derived.second_output_filter);

  reset_emphasis(s.preemphasis);  // 111 := 50 us
  reset_emphasis(s.derived.preemphasis_twin);
  reset_fm_hiss(s.fm_hiss);
  reset_declipper(s.declipper);
  reset_extra_loudness(s.extra_loudness);
  reset_final_limiter(s.final_limiter);
  reset_bass_boost(s.bass_boost);
  reset_bs412(s.bs412);

  reset_agc(s.agc);
  s.agc.sidechain.emphasis_choice = 0;
  clear_curve(s.agc.sidechain.custom_curve);  // 1548
  s.agc.sidechain.custom_curve_on = 0;        // 1547

  s.bass_protection.LdBsPr2S = 0;     // 213
  s.bass_protection.LdBsFilt = 140.0f;  // 214
  s.bass_protection.LdBsShap = 0.0f;  // 215
  s.deesser_limit.LdHiDees = 131072.0f;  // 419
  s.deesser_slope.LdHiDeSl = 0.25f;      // 468

  s.bass_agc.AbRelMax = 1.2f;         // 341
  s.bass_agc.AbUp = 0.000050304f;     // 342
  s.bass_agc.AbDn = 0.00214576f;      // 343
  s.bass_agc.AbRmPA = 1.0f;           // 344
  clear_curve(s.EqPeq);    // 1004
  clear_curve(s.PhEqPeq);  // 1895
  s.PhEqPeq.kind = 10;

  reset_global_defaults(s, false);

  // The noise gate's band levels as its level rule gives them with every
  // relative level at 1; slot 0 keeps its value from above.
  for (int band = 1; band < NoiseGateSettings::kSlots; ++band) {
    s.NoisLvl[band] = 1.0f;  // 217 + band
    s.noise_gate.derived.band_level[band] = std::max(327.68f * s.NoisLevl * 0.125f, 0.1f);
  }
}

}  // namespace orvalis
