// What the copy walks do at particular entries besides the class rule of
// entry_copy.h: the derived noise-gate thresholds, the threshold-curve floor of
// the clipper, the language reload, the message-box answers and the values of
// entries that no engine value stands behind. Each runs at the position of
// its entry, before or right after that entry's own copy, so that both
// directions see the values in registration order.
//
// Main thread, no block running (the copies' own contract).
#pragma once

#include <cstdint>

#include "params/parameter.h"
#include "params/row_walk.h"
#include "records/engine_settings.h"

namespace orvalis {

class ParameterRegistry;

// What one walk carries from the step before an entry's copy to the step after it.
struct CopyStepState {
  std::int32_t language_before = 0;  // the engine's language key before its copy
  // A message box handed its answer on to a switch the walk had already
  // copied: the engine's settings hold the switch's old value until the next copy.
  bool switch_left_behind = false;
};

void before_entry_copy(ParameterRegistry& registry, Parameter& entry, const RowVisit& visit,
                       EngineSettings& settings, bool to_engine, CopyStepState& state);
void after_entry_copy(ParameterRegistry& registry, Parameter& entry, const RowVisit& visit,
                      EngineSettings& settings, bool to_engine, CopyStepState& state);

// max(327.68 * total * band * 0.125, 0.1) in single precision: the noise gate's
// threshold of one band in 16-bit sample units; 0.1 when the product is not a
// number.
float noise_gate_band_threshold(float total_level, float band_level);
// 20 * log10(max(base, 0) + 1) in single precision: the clipper curve's floor
// in dB; a base that is not a number counts as 0.
float distortion_curve_floor_db(float base_level);
// The floor of the distortion base entry as the clipper reads it: held within
// its bound, so that a stored base beyond the slider gives its end's floor.
float distortion_curve_floor_db(ParameterRegistry& registry);

// Steps the layout refresh shares with the copy walks, at the same entries.
// The engine's curve block at `visit` (the clipper's threshold curve) gets the
// floor of the distortion base entry.
void set_engine_curve_floor(ParameterRegistry& registry, const RowVisit& visit, EngineSettings& settings);
// With a link switch on, a speed changed in one classic multiband band goes
// to all ten (attack speeds, then decay speeds).
void propagate_linked_speeds(ParameterRegistry& registry);

}  // namespace orvalis
