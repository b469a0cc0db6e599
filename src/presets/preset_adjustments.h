// The small adjustments that several built-in presets share after their main
// values: the FM US (75 us) drive and highs-priority change, on registry
// entries or on engine values, the sensitivity scaling of the direct-write
// presets, and the switch from compatibility RMS detection to the improved
// form. Main thread only, while no block runs.
#pragma once

#include "records/engine_settings.h"

namespace orvalis {

class ParameterRegistry;

void adjust_for_us_fm(ParameterRegistry& registry);
void adjust_engine_for_us_fm(EngineSettings& settings, float factor);
void scale_direct_preset_levels(EngineSettings& settings);
void select_improved_detection(ParameterRegistry& registry);

}  // namespace orvalis
