// Settings of one spectral curve filter: the FM emphasis choice and an optional
// custom dB curve. The engine keeps three: the pre-emphasis record (bound to
// `FmPreTm`), its twin for the chain's final (de-emphasis) filter, and the AGC's
// side-chain sub-record (`AgPeqOn`, `AgPEQ`).
//
// Plain data owned by the engine; the filter reads it at every curve update on
// the block thread.
#pragma once

#include <cstdint>

#include "records/curve_block.h"

namespace orvalis {

struct CurveFilterSettings {
  // 0 = 50 us, 1 = 75 us, any other value = no emphasis (a flat curve).
  // `FmPreTm` (111) in the pre-emphasis record.
  std::int32_t emphasis_choice = 0;
  std::uint8_t custom_curve_on = 0;  // multiply by `custom_curve`; `AgPeqOn` (1547) in the AGC record
  // Custom dB curve over a logarithmic 10 Hz .. 24 kHz axis; `AgPEQ` (1548) in the AGC record.
  CurveBlock custom_curve = make_curve_block(12, -1);
};

// The pre-emphasis record and its twin are curve-filter records.
using PreemphasisSettings = CurveFilterSettings;

}  // namespace orvalis
