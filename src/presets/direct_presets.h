// The built-in presets that write engine values directly instead of going
// through the registry, and the small adjustments that several presets share.
//
// Each body assumes reset_preset_defaults has just run: what it does not
// assign keeps its built-in default. Main thread only, while no block runs.
#pragma once

#include "records/engine_settings.h"

namespace orvalis {

class ParameterRegistry;

// Direct-write bodies, each named after the first catalogue entry
// (category_entry) that uses it.
void direct_preset_0_0(EngineSettings& settings);
void direct_preset_0_1(EngineSettings& settings);
void direct_preset_0_2(EngineSettings& settings);
void direct_preset_0_34(EngineSettings& settings);
void direct_preset_0_35(EngineSettings& settings);
void direct_preset_0_37(EngineSettings& settings);
void direct_preset_0_42_base(EngineSettings& settings);
void direct_preset_0_42(EngineSettings& settings);
void direct_preset_0_43(EngineSettings& settings);
void direct_preset_0_45(EngineSettings& settings);
void direct_preset_0_46(EngineSettings& settings);
void direct_preset_0_47(EngineSettings& settings);
void direct_preset_0_48(EngineSettings& settings);
void direct_preset_0_49(EngineSettings& settings);
void direct_preset_0_50(EngineSettings& settings);
void direct_preset_0_51(EngineSettings& settings);
void direct_preset_0_52(EngineSettings& settings);
void direct_preset_0_53(EngineSettings& settings);
void direct_preset_0_56(EngineSettings& settings);
void direct_preset_0_57(EngineSettings& settings);
void direct_preset_1_48(EngineSettings& settings);
void direct_preset_2_24(EngineSettings& settings);
void direct_preset_2_25(EngineSettings& settings);
void direct_preset_2_26(EngineSettings& settings);
void direct_preset_2_27(EngineSettings& settings);
void direct_preset_2_29(EngineSettings& settings);

// Adjustments shared by several presets.
void adjust_for_us_fm(ParameterRegistry& registry);
void adjust_engine_for_us_fm(EngineSettings& settings, float factor);
void scale_direct_preset_levels(EngineSettings& settings);
void select_improved_detection(ParameterRegistry& registry);

}  // namespace orvalis
