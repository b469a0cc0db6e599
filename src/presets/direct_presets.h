// The built-in presets that write engine values directly instead of going
// through the registry, and the small adjustments that several presets share.
//
// Each body assumes Engine::reset_defaults has just run: what it does not
// assign keeps its built-in default. Main thread only, while no block runs.
#pragma once

namespace orvalis {

class Engine;
class ParameterRegistry;

// Direct-write bodies, each named after the first catalogue entry
// (category_entry) that uses it.
void direct_preset_0_0(Engine& engine);
void direct_preset_0_1(Engine& engine);
void direct_preset_0_2(Engine& engine);
void direct_preset_0_34(Engine& engine);
void direct_preset_0_35(Engine& engine);
void direct_preset_0_37(Engine& engine);
void direct_preset_0_42_base(Engine& engine);
void direct_preset_0_42(Engine& engine);
void direct_preset_0_43(Engine& engine);
void direct_preset_0_45(Engine& engine);
void direct_preset_0_46(Engine& engine);
void direct_preset_0_47(Engine& engine);
void direct_preset_0_48(Engine& engine);
void direct_preset_0_49(Engine& engine);
void direct_preset_0_50(Engine& engine);
void direct_preset_0_51(Engine& engine);
void direct_preset_0_52(Engine& engine);
void direct_preset_0_53(Engine& engine);
void direct_preset_0_56(Engine& engine);
void direct_preset_0_57(Engine& engine);
void direct_preset_1_48(Engine& engine);
void direct_preset_2_24(Engine& engine);
void direct_preset_2_25(Engine& engine);
void direct_preset_2_26(Engine& engine);
void direct_preset_2_27(Engine& engine);
void direct_preset_2_29(Engine& engine);

// Adjustments shared by several presets.
void adjust_for_us_fm(ParameterRegistry& registry);
void adjust_engine_for_us_fm(Engine& engine, float factor);
void scale_direct_preset_levels(Engine& engine);
void select_improved_detection(ParameterRegistry& registry);

}  // namespace orvalis
