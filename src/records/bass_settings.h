// Settings of the bass boost and of the (deprecated) bass protection.
//
// Plain data owned by the engine; each stage reads its record on the block
// thread at every call.
#pragma once

#include <cstdint>

namespace orvalis {

struct BassBoostSettings {
  float BbStren = 1.0f;       // strength, factor
  float BbFrq1 = 0.0f;        // input filter start, Hz
  float BbFrq2 = 120.0f;      // input filter end, Hz
  float BbHFrq1 = 120.0f;     // output filter start, Hz
  float BbHFrq2 = 250.0f;     // output filter end, Hz
  float BbClp = 1.5f;         // clip level, fraction of full scale
  std::uint8_t BbClpRel = 1;  // clip level relative
  std::uint8_t BbPreLou = 1;  // preserve louder peaks
  std::uint8_t BbDiff = 0;    // output only what the stage adds
};

struct BassProtectionSettings {
  std::uint8_t LdBsPr2S = 0;  // two steps
  float LdBsFilt = 140.0f;    // clip level, percent
  float LdBsShap = 0.0f;      // deep bass boost, percent
};

}  // namespace orvalis
