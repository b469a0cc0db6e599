// Finding a slot's value set by name, and applying one.
#include "params/parameter_registry.h"
#include "presets/direct_presets.h"
#include "presets/preset_catalogue.h"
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

void apply_value_set(PresetCatalogue& catalogue, const ValueSetTable& table) {
  catalogue.apply_rows(table.rows);
  // The setters report a missing registry row by row; the closing calls need
  // one too, and without it there is nothing they could work on.
  if (catalogue.active_registry == nullptr) return;
  if (table.improved_detection) select_improved_detection(*catalogue.active_registry);
  if (table.default_crossovers) catalogue.active_registry->set_default_crossovers(true, 0, true);
}

}  // namespace orvalis
