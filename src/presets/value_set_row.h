// One row of a preset's value set: which setter carries it out, the parameter
// number, the point index (curve rows; 0 for every other kind) and the value.
//
// A value set is a constexpr array of these rows, walked first to last by
// PresetSetters::apply_rows(); a later row for the same number and point
// replaces an earlier one. Rows are built with the builders below so that a
// table reads as its values and cannot mix up the fields.
//
// A kept row stands where a value set writes an entry without saying what: the
// entry keeps the value it holds, which is its built-in default because every
// value set runs right after the defaults reset and the copy of the engine
// into the registry. Kept rows hold the set's layout whole (its row kinds and
// order) and write nothing.
#pragma once

#include <cstdint>

namespace orvalis {

enum class ValueRowKind : std::uint8_t {
  floating,     // "%.9f" of the value: float, decibel and integer entries
  boolean,      // "1" or "0"
  text,         // the text itself: choice items and ratio numbers
  curve_point,  // "%.9f" of the value, into point `element`
};

struct ValueSetRow {
  ValueRowKind kind = ValueRowKind::floating;
  std::int32_t number = 0;
  std::int32_t element = 0;
  float value = 0.0f;            // floating and curve_point rows
  bool flag = false;             // boolean rows
  bool kept = false;             // writes nothing: the entry keeps its value
  const char* text = nullptr;    // text rows; a string literal
};

constexpr ValueSetRow float_row(std::int32_t number, float value) {
  return {ValueRowKind::floating, number, 0, value, false, false, nullptr};
}
constexpr ValueSetRow bool_row(std::int32_t number, bool flag) {
  return {ValueRowKind::boolean, number, 0, 0.0f, flag, false, nullptr};
}
constexpr ValueSetRow text_row(std::int32_t number, const char* text) {
  return {ValueRowKind::text, number, 0, 0.0f, false, false, text};
}
constexpr ValueSetRow curve_row(std::int32_t number, std::int32_t point, float value) {
  return {ValueRowKind::curve_point, number, point, value, false, false, nullptr};
}
constexpr ValueSetRow kept_row(ValueRowKind kind, std::int32_t number) {
  return {kind, number, 0, 0.0f, false, true, nullptr};
}

}  // namespace orvalis
