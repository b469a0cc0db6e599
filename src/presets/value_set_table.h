// A built-in preset's value set as data: its rows and its closing calls.
//
// The tables are generated at build time from the readable files in
// presets/value_sets/ (one file per value set, named after the first catalogue
// entry that applies it; the format is described in
// tools/preset_generator/value_set_data.h).
#pragma once

#include <span>

#include "presets/value_set_row.h"

namespace orvalis {

class ParameterRegistry;

struct ValueSetTable {
  const char* name = "";             // "preset_values_<category>_<entry>"
  bool inline_run = false;           // one of the dispatcher's own inline runs
  std::span<const ValueSetRow> rows;
  // Closing calls, in this order, after the last row.
  bool improved_detection = false;   // select_improved_detection
  bool default_crossovers = false;   // set_default_crossovers(apply, section 0, keep)
};

// Every value set of the program, in the order of their data files' names.
std::span<const ValueSetTable* const> value_set_tables();

// Writes `table`'s rows through the preset setters into `registry`, then makes
// the table's closing calls on it.
void apply_value_set(ParameterRegistry& registry, const ValueSetTable& table);

}  // namespace orvalis
