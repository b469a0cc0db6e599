// Loads a settings file into the registry and copies the registry into the
// engine's settings.
//
// The reader falls back to "<name>.bak" when the file itself cannot be opened
// (an export interrupted between its two renames leaves the settings there),
// converts the settings of older files, and reports nothing but a file that
// cannot be opened. With the verbose flag it lists every value it applied.
//
// Main thread at start, before any audio runs; nothing is locked.
#pragma once

#include <cstdio>
#include <string>

#include "params/parameter_registry.h"
#include "records/engine_settings.h"

namespace orvalis {

// Reads the file into the registry: StEnable on first; then parse, the
// conversions before applying, every persisted value set again (from the file,
// or from its own text when the file lacks it), the conversions after, the
// derived-level flag and the default crossovers. 1 when a file (or its ".bak")
// was read, 0 when the name is empty or neither opens; the latter prints
// "Error: Could not open ORV file '<name>'" to `err`.
int read_settings_file(ParameterRegistry& registry, const std::string& name, EngineSettings& settings,
                       bool verbose, std::FILE* err);

// read_settings_file, then the registry copied into the engine's settings
// whatever it returned.
int load_settings_file(EngineSettings& settings, ParameterRegistry& registry, const std::string& name,
                       bool verbose, std::FILE* err);

}  // namespace orvalis
