// The four setters through which a built-in preset writes registry entries,
// and the routine that walks a value set's rows through them.
//
// Each setter turns its value into the text that the entry's set_from_text()
// reads ("%.9f" of a float widened to double, "1"/"0" for a switch, a text
// verbatim), finds the entry by number in the registry the setters were made
// for and hands the text on. The setters never touch the engine: whoever
// applies a preset copies the engine into the registry before the rows and
// back afterwards.
//
// A row the registry cannot take is skipped with an assertion log entry and the
// walk carries on: a number that is not registered, or a curve point outside
// the curve (or a point row on an entry that is no curve).
//
// Main thread only, while no block runs; not for the audio path (the log
// entry of a skipped row opens a file).
#pragma once

#include <span>
#include <string_view>

#include "presets/value_set_row.h"

namespace orvalis {

class Parameter;
class ParameterRegistry;

// Bytes of the text buffer a float row is printed into; "%.9f" of any finite
// single-precision value fits.
inline constexpr int kPresetNumberTextSize = 64;

// "%.9f" of `value` widened to double, with "." as the decimal separator
// whatever the program's locale; returns the text's length. A value that is
// not finite prints as "inf" or "nan", which every numeric entry refuses.
int preset_number_text(char (&text)[kPresetNumberTextSize], float value);

class PresetSetters {
 public:
  explicit PresetSetters(ParameterRegistry& registry) : registry_(registry) {}

  void set_float(int number, float value);
  void set_bool(int number, bool value);
  void set_text(int number, const char* text);
  void set_float_at(int number, int element, float value);

  // Carries out `rows` in order, each through the setter of its kind.
  void apply_rows(std::span<const ValueSetRow> rows);

 private:
  Parameter* entry_for(int number, const char* setter);
  ParameterRegistry& registry_;
};

}  // namespace orvalis
