// Single-sideband and multipath options of the MPX encoder that the composite
// clipper reads ("BS412" section).
//
// Plain data owned by the engine. The registry binding writes it on the main
// thread while no block runs; the MPX encoder and the composite clipper read it
// on the block thread. The member initialisers are the encoder's clear-state
// values.
#pragma once

#include <cstdint>

namespace orvalis {

struct MpxSettings {
  std::uint8_t COMPOSSB = 0;  // single-sideband stereo subcarrier (#2153)
  std::int32_t COMPSSBT = 3;  // sideband filter type: 1 standard .. 4 Hilbert (#2156)
  std::uint8_t COMPMpOn = 0;  // multipath clipper (#2154)
  float COMPMp = 2.0f;        // multipath clipper level, factor (#2155)
};

}  // namespace orvalis
