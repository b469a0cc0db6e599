/*
 * Turns preset values into text and stores them in registry entries. apply_rows walks a value set
 * in order and chooses a setter by row kind; the setter looks its entry up through entry_for and
 * passes the text to set_from_text. A failed lookup is logged and ends that one setter, so later
 * rows still run.
 */
#include "presets/preset_setters.h"

#include <charconv>
#include <cstdio>

#include "core/assertion_log.h"
#include "params/parameter.h"
#include "params/parameter_registry.h"

namespace orvalis {

int preset_number_text(char (&text)[kPresetNumberTextSize], float value) {
  // to_chars prints exactly what printf's "%.9f" does, without its locale.
  const auto result =
      std::to_chars(text, text + kPresetNumberTextSize - 1, static_cast<double>(value), std::chars_format::fixed, 9);
  // The conversion is given one byte less than the buffer, which leaves room for the terminator.
  // If the digits do not fit, the length falls back to 0 and the text is empty. 0.95f prints as
  // "0.949999988", length 11.
  const int length = result.ec == std::errc() ? static_cast<int>(result.ptr - text) : 0;
  text[length] = '\0';
  return length;
}

Parameter* PresetSetters::entry_for(int number, const char* setter) {
  Parameter* entry = registry_.find_parameter(number);
  if (entry == nullptr) {
    char report[160];
    std::snprintf(report, sizeof report, "%s: parameter %d is not registered", setter, number);
    report_assertion(false, report);
  }
  return entry;
}

void PresetSetters::set_float(int number, float value) {
  char text[kPresetNumberTextSize];
  const int length = preset_number_text(text, value);
  if (Parameter* entry = entry_for(number, "set_float")) entry->set_from_text(0, std::string_view(text, length));
}

void PresetSetters::set_bool(int number, bool value) {
  if (Parameter* entry = entry_for(number, "set_bool")) entry->set_from_text(0, value ? "1" : "0");
}

void PresetSetters::set_text(int number, const char* text) {
  if (Parameter* entry = entry_for(number, "set_text")) {
    // A null text is stored as an empty one, because building a string_view from a null pointer is
    // undefined.
    entry->set_from_text(0, text != nullptr ? std::string_view(text) : std::string_view());
  }
}

void PresetSetters::set_float_at(int number, int element, float value) {
  Parameter* entry = entry_for(number, "set_float_at");
  if (entry == nullptr) return;
  // A point row belongs to a curve and names one of its points; anything else
  // would land on element 0 or on nothing at all without a trace.
  if (entry->value_class() != ValueClass::curve || element < 0 || element >= entry->value_count()) {
    char report[160];
    std::snprintf(report, sizeof report, "set_float_at: point %d is outside parameter %d", element, number);
    report_assertion(false, report);
    return;
  }
  char text[kPresetNumberTextSize];
  const int length = preset_number_text(text, value);
  entry->set_from_text(element, std::string_view(text, length));
}

void PresetSetters::apply_rows(std::span<const ValueSetRow> rows) {
  for (const ValueSetRow& row : rows) {
    // A kept row is passed over before its kind matters, so its entry holds what the registry had
    // already, here the defaults copied in from the engine.
    if (row.kept) continue;
    switch (row.kind) {
      case ValueRowKind::floating:
        set_float(row.number, row.value);
        break;
      case ValueRowKind::boolean:
        set_bool(row.number, row.flag);
        break;
      case ValueRowKind::text:
        set_text(row.number, row.text);
        break;
      case ValueRowKind::curve_point:
        set_float_at(row.number, row.element, row.value);
        break;
    }
  }
}

}  // namespace orvalis
