// Settings of the look-ahead limiter stage ("Final Limiter" section).
//
// Plain data owned by the engine; read once per block on the block thread.
#pragma once

#include <cstdint>

namespace orvalis {

struct FinalLimiterSettings {
  std::uint8_t FiLiPrOn = 0;  // pre-limiter on
  float FiLiPrAm = 1.75f;     // pre-limiter relative volume
  std::uint8_t FiLiLoCp = 0;  // reduced CPU processing
  std::uint8_t FiLiDiff = 0;  // difference: output only what the stage removes
  float FiLiAmp = 1.0f;       // pre-amplification, linear
  std::uint8_t FiLiEnab = 0;  // enabled
};

}  // namespace orvalis
