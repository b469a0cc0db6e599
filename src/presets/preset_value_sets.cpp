// Finding a slot's value set by name, and applying one.
#include "params/parameter_registry.h"
#include "presets/direct_presets.h"
#include "presets/preset_setters.h"
#include "presets/preset_slot_table.h"
#include "presets/value_set_table.h"

namespace orvalis {

const ValueSetTable* find_value_set_body(PresetSlotKind kind, int category, int entry) {
  if (kind != PresetSlotKind::value_set && kind != PresetSlotKind::inline_run) return nullptr;
  const bool inline_run = kind == PresetSlotKind::inline_run;
  for (const ValueSetTable* table : value_set_tables()) {
    if (table->category == category && table->entry == entry && table->inline_run == inline_run) return table;
  }
  return nullptr;
}

void apply_value_set(ParameterRegistry& registry, const ValueSetTable& table) {
  PresetSetters(registry).apply_rows(table.rows);
  if (table.improved_detection) select_improved_detection(registry);
  if (table.default_crossovers) registry.set_default_crossovers(true, 0, true);
}

}  // namespace orvalis
