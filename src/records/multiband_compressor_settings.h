// Settings of the older FFT multiband compressor ("Multiband Compressor" section)
// and of the stereo boost, which shares this record.
//
// Plain data owned by the engine; read once per block on the block thread. Every
// per-band array is indexed by band number, 1..10, the number its key is printed
// with ("MbMaxB%02d"); band b's parameter is the base number + b. Slot 0 exists
// with its own defaults, but no parameter and no stage touches it.
// The reconfiguration writes the `derived` part between blocks.
#pragma once

#include <cstdint>

namespace orvalis {

struct MultibandCompressorSettings {
  static constexpr int kSlots = 11;  // slot 0 unused, bands 1..10

  // Band limit T_i: maximum band volume in 16-bit sample units.
  float MbMaxB[kSlots] = {1000.0f, 6270.0f, 7290.0f, 7290.0f, 7120.0f, 7120.0f,  // MbMaxB%02d (#35..44)
                          6780.0f, 5420.0f, 3560.0f, 2200.0f, 1190.0f};
  float MbUp_B[kSlots] = {0.00005f, 0.00005f, 0.00005f, 0.00005f, 0.00005f, 0.00005f,  // MbUp_B%02d (#45..54)
                          0.00005f, 0.00005f, 0.00005f, 0.00005f, 0.00005f};  // per-sample recovery
  float MbDowB[kSlots] = {0.0004f, 0.0004f, 0.0004f, 0.0004f, 0.0004f, 0.0004f,  // MbDowB%02d (#55..64)
                          0.0004f, 0.0004f, 0.0004f, 0.0004f, 0.0004f};  // per-sample reduction
  // Band clip level as a multiple of the band limit; 20 or more switches it off.
  float MbClpB[kSlots] = {1.5f, 3.0f, 3.0f, 2.5f, 2.0f, 2.0f, 2.0f, 2.0f, 2.0f, 2.0f, 2.0f};  // MbClpB%02d (#65..74)
  std::uint8_t MbEnEq = 0;    // equaliser positions enter the band masks
  std::uint8_t MbEnEqBf = 0;  // with MbEnEq, equaliser positions also scale the band limits
  float MbComLim = 1.0f;      // above-top limiter
  float MbFiClp = 2.5f;       // total clip level (not read by the compressor)
  float MbFiMax = 1.0f;       // total soft limit; active below 0.991
  float MbFiDow = 0.0007f;    // total decay speed (not read by the compressor)
  std::uint8_t MbEnClip = 1;  // band clipping
  std::uint8_t MbPost = 0;    // spectral join of every band
  float StBoStr = 1.0f;       // stereo boost strength
  float StBoMxIn229 = 3.0f;   // stereo boost maximum increase
  float StBoMxIn230 = 1.0f;   // stereo boost maximum increase, second value
  std::uint8_t StBoAbov = 1;  // stereo boost above
  std::uint8_t MbFlat = 1;    // flat response: complementary masks and a spectral join
  std::uint8_t MbSteeOn = 1;  // steepness protection
  float MbSteep = 0.3f;       // maximum steepness
  float MbLckB12 = 0.0f;      // band 1+2 locking strength, 0..1
  // Band centre frequencies, Hz.
  float MbFrqB[kSlots] = {0.0f,     43.06640625f, 86.1328125f, 172.265625f, 344.53125f, 689.0625f,  // MbFrqB%02d (#320..329)
                          1378.125f, 2756.25f,     5512.5f,     10000.0f,    15000.0f};
  float MbEquB[kSlots] = {1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f};  // band gain; MbEquB%02d (#75..84)
  float MbVoicPr = 1.0f;      // voice protection strength
  std::int32_t MbVoicB1 = 4;  // first voice-protection band
  std::int32_t MbVoicB2 = 7;  // last voice-protection band

  // Written by the reconfiguration between blocks.
  struct Derived {
    std::uint8_t lowpass_on = 0;        // output low-pass inside the compressor
    std::uint8_t own_stereo_boost = 0;  // the compressor performs the stereo boost
    float lowpass_limit_hz = 0.0f;      // output low-pass limit, Hz (`BpLowFrq` + 400)
  };
  Derived derived;
};

}  // namespace orvalis
