// Applying a value set.
#include "params/parameter_registry.h"
#include "presets/preset_adjustments.h"
#include "presets/preset_setters.h"
#include "presets/value_set_table.h"

namespace orvalis {

void apply_value_set(ParameterRegistry& registry, const ValueSetTable& table) {
  PresetSetters(registry).apply_rows(table.rows);
  // Both optional steps follow the rows, so they work on the values the rows wrote and no row can
  // overwrite what they set.
  if (table.improved_detection) select_improved_detection(registry);
  if (table.default_crossovers) registry.set_default_crossovers(true, 0, true);
}

}  // namespace orvalis
