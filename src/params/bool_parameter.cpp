/*
 * Keeps an on/off value and converts it to and from settings text, a number from 0 to 1 and
 * display words. Reset, text input and number input all go through the virtual set_value, so an
 * override there sees each of these changes.
 */
#include "params/bool_parameter.h"

#include "params/number_text.h"
#include "params/text_format.h"

namespace orvalis {

BoolParameter::BoolParameter(ScratchTexts& scratch, int number, bool initial, const EntryNames& names,
                             const Texts& texts)
    : Parameter(scratch, number, names, texts), default_(initial), value_(initial) {
  set_type(TypeCode::boolean, true);
}

void BoolParameter::reset() {
  if (resettable) set_value(default_);
}

BoolParameter& BoolParameter::set_value(bool value) {
  store_if_changed(value_, value);
  return *this;
}

const char* BoolParameter::value_to_text(int /*j*/) {
  copy_text(value_scratch(), kTextSize, value_ ? "1" : "0");
  return value_scratch();
}

void BoolParameter::set_from_text(int /*j*/, std::string_view text) {
  // Empty text leaves the switch as it is instead of turning it off.
  if (text.empty()) return;
  set_value(parse_leading_int(text) != 0);
}

float BoolParameter::normalized_value(int /*j*/) const { return value_ ? 1.0f : 0.0f; }

// Exactly 0.5 reads as on; a NaN fails the comparison and reads as off.
void BoolParameter::set_normalized_value(int /*j*/, float x) { set_value(x >= 0.5f); }

const char* BoolParameter::value_text() { return value_ ? "YES" : "NO"; }

const char* BoolParameter::display_text(int i) {
  if (!is_shown_variant(i)) return nullptr;
  format_text(display_scratch(), kTextSize, shown_variant(i), value_text());
  return display_scratch();
}

}  // namespace orvalis
