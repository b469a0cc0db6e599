// Settings of the AGC stage ("Pre Compressor") and of the low-band AGC ("Pre
// Compressor Bass").
//
// Plain data owned by the engine; the stages read them once per block on the
// block thread. The chain writes the `derived` copies before every block in
// which the AGC runs. Levels are 16-bit sample units, speeds the
// per-block coefficients of the AGC core, gains linear factors.
#pragma once

#include <cstdint>

#include "records/curve_filter_settings.h"

namespace orvalis {

struct AgcSettings {
  float AgTarget = 35000.0f;  // target level of band 1
  // Rise and fall speeds by band slot k, the index: slot 1 serves bands 1 and 2
  // (AgUp_B01 #29, AgDn_B01 #31), slot 2 band 3 (AgUp_B03 #30, AgDn_B03 #32);
  // slot 0 has no parameter and is not read.
  float AgUp_B[3] = {0.0f, 0.00000209599989f, 0.00000209599989f};
  float AgDn_B[3] = {0.0f, 0.000268219999f, 0.000268219999f};
  std::uint8_t AgBS412 = 1;   // with the BS412 limiter on, detect the multiplex power
  std::uint8_t Ag1770Hd = 0;  // side-chain BS.1770 head weighting
  std::uint8_t Ag1770Bs = 0;  // side-chain BS.1770 bass weighting
  float AgRmPA1 = 1.3f;       // remove-remaining-peaks factor of band 1
  float AgRmPA2 = 1.3f;       // remove-remaining-peaks factor of bands 2 and 3
  float AgGate = 512.0f;      // gating level of band 1
  std::int32_t AgBands = 2;   // number of AGC bands, 1..3
  float AgRelHi = 0.65f;      // band-2 target relative to band 1
  float AgReVHi = 0.33f;      // band-3 target relative to band 1
  float AgRelMHi = 3.0f;      // how far band 2's gain may rise above band 1's
  float AgChSep = 0.3f;       // channel separation of the detectors
  float AgBasLcS = 0.5f;      // lock bass to band 2 strength; > 0 = on
  float AgUpPush = 0.0f;      // minimum attack speed near top
  float AgRmPMo = 1.0f;       // remove remaining peaks in mono: a switch held in a float
  float AgJmpTr = 1.75f;      // level-jump protection threshold
  float AgJmpSt = 0.75f;      // level-jump protection width
  std::uint8_t AgGateBf = 1;  // gate level scaled by the pre-amplifier gain
  float AgStart = 0.0f;       // start-up input level, fraction of full scale
  float AgLoudVo = 0.15f;     // allowance for loud voices in the side-chain weighting
  std::uint8_t AgImpRel = 0;  // improved release
  std::int32_t AgBLat = 16384;  // core segment length: 512, 1024, 2048 or 16384 samples
  std::uint8_t AgMatrix = 0;  // matrix mode: the AGC works on sum and difference
  float AgMatSte = 0.5f;      // factor on the difference signal when converting back
  // Neither the construction nor the preset reset gives these two a value of their
  // own; they start from the AGC core's reset values of the fields they feed.
  float AgMatStM = 0.1f;      // share of the sum channel's power in the difference detection
  float AgMatSMx = 1.0f;      // non-zero: combine that share by maximum instead of by sum (a switch, #2611)
  // Separate bass and highs pre-stage.
  std::uint8_t AgSepBOn = 0;  // bass part on
  std::uint8_t AHSepHOn = 0;  // highs part on
  std::uint8_t AgSepBDf = 0;  // output only what the pre-stage adds
  float AgSepBFr = 50.0f;     // bass tilt corner, Hz
  float AgSepBFS = 12.0f;     // bass tilt slope, dB
  float AHSepHFr = 4000.0f;   // highs tilt corner, Hz
  float AHSepHFS = 6.0f;      // highs tilt slope, dB
  float AgSepOff = 0.2f;      // subtracted from the bass gain ratio
  float AHSepOff = 1.5f;      // subtracted from the highs gain ratio
  float AgSepBXL = 2.0f;      // largest extra bass gain
  float AHSepHXL = 4.0f;      // largest extra highs gain
  float AgSepBIR = 10.0f;     // how fast the extra bass gain may rise
  float AgSepHIR = 10.0f;     // how fast the extra highs gain may rise
  // Side-chain curve: `AgPeqOn` is `sidechain.custom_curve_on`, `AgPEQ` its curve.
  CurveFilterSettings sidechain;

  // Copies the chain writes before every block in which the AGC runs.
  struct Derived {
    std::uint8_t bs412_limiter_on = 0;  // copy of `B412On`
    float preamp_gain = 1.0f;           // copy of `MainPreA`
  };
  Derived derived;
};

struct LowBandAgcSettings {
  float AbRelMax = 1.2f;        // low-band target as a ratio of the main AGC target
  float AbUp = 0.000050304f;    // core rise speed
  float AbDn = 0.00214576f;     // core fall speed
  float AbRmPA = 1.0f;          // remove-remaining-peaks factor
};

// The bass AGC record is the low-band AGC's record.
using BassAgcSettings = LowBandAgcSettings;

}  // namespace orvalis
