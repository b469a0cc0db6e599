// A built-in preset that writes engine values directly, as data: its rows and
// its closing calls.
//
// The tables are generated at build time from the readable files in
// presets/direct_bodies/ (one file per body, named after the first catalogue
// entry that applies it; the format is described in
// tools/preset_generator/direct_body_data.h). A row holds its value as the
// engine holds it (the clipper drive `LdVal` is the factor minus 1) and names
// where it goes by parameter number, through the registry's binding of that
// number, or, for the few values no parameter is bound to, by its place in
// the engine settings.
#pragma once

#include <cstdint>
#include <span>

#include "records/engine_settings.h"

namespace orvalis {

class ParameterRegistry;

struct DirectBodyRow {
  std::int32_t number = -1;  // the parameter whose engine value the row writes; -1: a field row
  float value = 0.0f;        // as the engine holds it
  // A field row's place, by the field's type; exactly one is set.
  float* (*f32)(EngineSettings&) = nullptr;
  std::int32_t* (*i32)(EngineSettings&) = nullptr;
  std::uint8_t* (*u8)(EngineSettings&) = nullptr;
};

constexpr DirectBodyRow number_row(std::int32_t number, float value) {
  return {number, value, nullptr, nullptr, nullptr};
}
constexpr DirectBodyRow field_row(float* (*field)(EngineSettings&), float value) {
  return {-1, value, field, nullptr, nullptr};
}
constexpr DirectBodyRow field_row(std::int32_t* (*field)(EngineSettings&), float value) {
  return {-1, value, nullptr, field, nullptr};
}
constexpr DirectBodyRow field_row(std::uint8_t* (*field)(EngineSettings&), float value) {
  return {-1, value, nullptr, nullptr, field};
}

struct DirectBodyTable {
  const char* name = "";  // "preset_direct_<category>_<entry>"
  // A body built on another holds that body's rows in front of its own.
  std::span<const DirectBodyRow> rows;
  // Closing calls, in this order, after the last row.
  bool scale_sensitivities = false;    // scale_direct_preset_levels
  std::uint32_t noise_gate_bands = 0;  // bit n: recompute_noise_gate_threshold(band n)
};

// Every direct-write body of the program, in the order of their data files' names.
std::span<const DirectBodyTable* const> direct_body_tables();

// Writes `body`'s rows into `settings` first to last, a number row through the
// engine binding `registry` has for that number (a row whose number reaches no
// engine value is skipped with an assertion log entry), then makes the body's
// closing calls. A float goes in as it is, an integer truncated, a switch as
// 1 for any non-zero value. Leaves the registry's entries alone. Runs right
// after reset_preset_defaults: what the body leaves out keeps its built-in
// default. Main thread only, while no block runs.
void apply_direct_body(ParameterRegistry& registry, EngineSettings& settings, const DirectBodyTable& body);

}  // namespace orvalis
