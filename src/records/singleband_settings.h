// Settings of the classic single-band compressor ("Singleband Compressor"): its
// RMS-style AGC record and its peak-style compressor record.
//
// Plain data owned by the engine; read on the block thread (the peak-style
// compressor on every sample). The switches `SiEnab`, `SiDiff` and `SiAgc` are
// engine values read by the chain, not fields of these records.
#pragma once

#include <cstdint>

namespace orvalis {

struct SinglebandAgcSettings {
  float SiAgUpSp = 0.000007f;     // core rise speed
  float SiAgDnSp = 0.000241506f;  // core fall speed
  float SiAgMaxV = 25000.0f;      // target RMS level, 16-bit sample units
  float SiRmPA1 = 1.5f;           // remove-remaining-peaks-above factor
};

struct SinglebandCompressorSettings {
  float gain_floor = 0.0f;           // lowest gain a reduction step may leave; no parameter
  float SiMaxVol = 1.5f;             // gain the envelope recovers towards
  std::int32_t full_scale = 32767;   // peak level the detector is held to; no parameter
  float SiUpSp = 0.004095f;          // per-sample recovery coefficient
  float SiDownSp = 0.000539601f;     // per-sample reduction coefficient
  float SiCoLi = 0.0f;               // above-top limiter, units of full scale
};

}  // namespace orvalis
