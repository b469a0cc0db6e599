// Applying a built-in preset to the program's engine: the engine finishes the
// blocks on their way under the settings they started with and drops the
// running state earlier blocks left, the catalogue writes the preset into the
// engine's settings (and into the registry where a value set runs), and the
// engine derives its AGC start level from the new settings.
//
// Main thread, before any block runs (at start, or between passes).
#pragma once

#include "engine/engine.h"
#include "params/parameter_registry.h"
#include "presets/preset_catalogue.h"

namespace orvalis {

// Any pair of indices is accepted (see PresetCatalogue::apply_builtin_preset).
// The registry is left as the preset leaves it; the caller copies the engine
// into it afterwards.
void apply_builtin_preset(const PresetCatalogue& catalogue, ParameterRegistry& registry, Engine& engine,
                          int category, int entry);

}  // namespace orvalis
