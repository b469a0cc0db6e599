#include "frontend/preset_application.h"

namespace orvalis {

void apply_builtin_preset(const PresetCatalogue& catalogue, ParameterRegistry& registry, Engine& engine,
                          int category, int entry) {
  // First: blocks still on their way finish under the settings they started with.
  engine.clear_running_state();
  catalogue.apply_builtin_preset(registry, engine.settings, category, entry);
  engine.update_derived_level();
}

}  // namespace orvalis
