// Station data of the RDS encoder ("FM Transmitter" section): identification,
// programme type, the PS and RadioText programs, the flags and the alternative
// frequencies. The encoder's group builders take their copies from here.
//
// Plain data owned by the engine. The registry binding writes it on the main
// thread while no block runs; the encoder reads it between blocks. The member
// initialisers are the encoder's reset values; the engine's start-up gives the
// two texts their default programs.
#pragma once

#include <cstdint>

namespace orvalis {

inline constexpr int kRdsTextSize = 8192;  // bytes of each text program, terminator included
inline constexpr int kRdsAfCount = 25;

struct RdsSettings {
  std::int32_t FmRdsPi = 0xFFFF;        // programme identification (#119)
  char FmRdsPS[kRdsTextSize] = " ";     // PS program, text source 0 (#2799)
  std::int32_t FmRdsPty = 0;            // programme type 0..31 (#117)
  std::uint8_t FmRdsDPt = 0;            // decoder identification d3, dynamic PTY (#118)
  std::uint8_t FmRdsRad = 1;            // RadioText groups (2A) sent (#125)
  char FmRdsRT[kRdsTextSize] = " ";     // RadioText program, text source 1 (#2800)
  std::uint8_t FmRdsLat = 1;            // texts read as Windows-1252 (#544)
  std::uint8_t FmRdsTp = 0;             // traffic programme (#120)
  std::uint8_t FmRdsTa = 0;             // traffic announcement (#121)
  std::uint8_t FmRdsMus = 1;            // music (1) or speech (#122)
  std::uint8_t FmRdsArt = 0;            // decoder identification d1, artificial head (#123)
  std::uint8_t FmRdsCom = 1;            // decoder identification d2, compressed (#124)
  std::uint8_t FmRdsClo = 1;            // clock-time groups (4A) sent (#126)
  // Alternative-frequency codes; their entries share the key "FmPreTm", so the
  // field carries the first number: index i is entry 127 + i. 0 = none, 1..204
  // FM, above 204 LF/MF.
  std::int32_t FmPreTm127[kRdsAfCount] = {};
};

}  // namespace orvalis
