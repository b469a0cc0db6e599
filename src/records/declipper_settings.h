// Settings of the declipper ("Declipper" section), in the order the declipper
// stage copies them into its channels.
//
// Plain data owned by the engine; read once per block on the block thread.
// Tilts are phase angles in half-turns (1.0 = pi radians); the levels marked
// "relative" are fractions of the detected peak level.
#pragma once

#include <cstdint>

namespace orvalis {

struct DeclipperSettings {
  std::uint8_t DcAnalog = 0;  // analog input: erode the keep mask by one sample
  float DcMaxPk = 4.0f;       // largest restored value, multiple of the block peak
  float DcQual = 25.0f;       // quality: base of the iteration count
  float DcStepRd = 0.87f;     // spectral threshold factor per iteration
  float DcMaxDis = 0.11f;     // largest expected distortion (first spectral threshold)
  float DcMarDef = 0.97f;     // definitely-clipped level, relative
  float DcMarLik = 0.8f;      // probably-clipped level, relative
  float DcMarMay = 0.67f;     // maybe-clipped level, relative
  float DcNotBel = 2040.0f;   // absolute level (16-bit scale) below which nothing counts as clipped
  std::uint8_t DcChkTil = 1;  // declip only when the tilt can be determined
  float DcStrMar = 0.45f;     // allowed deviation of a clipped run from a straight line, relative
  float DcShoMar = 0.27f;     // size of the surrounding higher peaks, relative
  std::uint8_t DcShoMOn = 1;  // surrounding-peaks test on
  std::uint8_t DcForHi = 0;   // restored samples never less extreme than the input
  float DcIncStr = 1.0f;      // peak-increase acceptance threshold; <= 0 switches the test off
  float DcIncTxt = 1.0f;      // texture acceptance threshold
  float DcLMIgnL = 0.31f;     // long-term peak level: percent of loudest samples ignored
  float DcLMIgnS = 0.62f;     // short-term peak level: percent of loudest samples ignored
  float DcTilDef = 0.0f;      // default tilt, half-turns
  float DcTilMov = 1.0f / 36.0f;  // largest tilt change per block, half-turns
  std::uint8_t DcTiltOn = 1;  // tilt detection
  float DcTilMin = -0.25f;    // lowest tilt, half-turns
  float DcTilMax = 0.25f;     // highest tilt, half-turns
  std::uint8_t DcChkSym = 0;  // use the symmetry-refined spike edge
  std::int32_t DcIfType = 3;  // deciding clip level: 1 short term, 2 long term, 3 either, 4 both
  float DcIfMar = 0.92f;      // long-term margin for type 4, linear
  std::uint8_t DcDynLik = 1;  // raise the probably-clipped level to the spike edge
  std::uint8_t DcDynMay = 1;  // raise the maybe-clipped level to the spike edge
  float DcVeiNDw = 0.44f;     // veil fall speed, dB/ms
  float DcVeiSDw = 1.16f;     // veil fall speed after a new peak, dB/ms
  float DcVeiS2N = 1.62f;     // ms until the fall speed is normal again
  float DcVeiMar = 0.9f;      // samples below this fraction of the veil are not clipped, linear
  std::uint8_t DcMp3 = 1;     // compressed-input mode
  float DcMp3Mar = 0.925f;    // compressed input: neighbour threshold, fraction of the clipped sample
  std::int32_t DcMp3Smp = 1;  // width in samples of the dirty area around a clipped run
};

}  // namespace orvalis
