/*
 * Keeps one 32-bit integer per entry and converts it to and from settings text, a normalized
 * value, a slider position and display text. Text and normalized input pass through clamp() before
 * set_value(), which itself stores whatever it is given. The two derived classes add a digit count
 * and their own type code, and the hexadecimal one also changes value_text().
 */
#include "params/int_parameter.h"

#include <cmath>
#include <cstdio>

#include "params/number_text.h"
#include "params/text_format.h"

namespace orvalis {

IntParameter::IntParameter(ScratchTexts& scratch, int number, const IntRange& limits, std::int32_t initial,
                           const EntryNames& names, const Texts& texts)
    : Parameter(scratch, number, names, texts), limits_(limits), default_(initial), value_(initial) {
  set_type(TypeCode::integer, true);
}

std::int32_t IntParameter::clamp(std::int32_t v) const {
  if (v < limits_.min) v = limits_.min;
  if (v > limits_.max) v = limits_.max;
  return v;
}

void IntParameter::reset() {
  if (resettable) set_value(default_);
}

IntParameter& IntParameter::set_value(std::int32_t value) {
  // No clamping here, so that reset() and set_from_text() can store a default that lies outside
  // the limits.
  store_if_changed(value_, value);
  return *this;
}

const char* IntParameter::value_to_text(int /*j*/) {
  std::snprintf(value_scratch(), kTextSize, "%d", value_);
  return value_scratch();
}

void IntParameter::set_from_text(int /*j*/, std::string_view text) {
  if (text.empty()) return;
  // A default outside the range is the entry's "none" (no active preset is
  // -1): a settings file that stored it must give it back, not the range's end.
  const std::int32_t parsed = parse_leading_int(text);
  // With limits 0 to 10 and default -1, "-1" stays -1 while "-5" becomes 0.
  set_value(parsed == default_ ? parsed : clamp(parsed));
}

float IntParameter::normalized_value(int /*j*/) const {
  return static_cast<float>(value_) / static_cast<float>(limits_.range);
}

void IntParameter::set_normalized_value(int /*j*/, float x) {
  // The 0.125 makes up for float rounding before truncation: with range 10, the value 7 is
  // normalized to slightly under 0.7, and 6.9999999 + 0.125 still truncates to 7.
  set_value(clamp(saturating_trunc(static_cast<double>(limits_.range) * x + 0.125)));
}

const char* IntParameter::value_text() {
  std::snprintf(value_text_.data(), value_text_.size(), "%d", value_);
  return value_text_.data();
}

const char* IntParameter::display_text(int i) {
  if (!is_shown_variant(i)) return nullptr;
  format_int(display_scratch(), kTextSize, shown_variant(i), value_);
  return display_scratch();
}

float IntParameter::slider_position() const {
  return static_cast<float>(value_ - limits_.min) / static_cast<float>(limits_.max - limits_.min);
}

float IntParameter::slider_steps() const { return static_cast<float>(limits_.max - limits_.min); }

void IntParameter::set_slider_position(float x) {
  // The subtraction is done in double because max - min may not fit in 32 bits. With limits 0 to
  // 4, x = 0.7 gives 2.8 + 0.5, truncated to 3.
  const double span = static_cast<double>(limits_.max) - limits_.min;
  set_value(saturating_trunc(span * x + limits_.min + 0.5));
}

HexIntParameter::HexIntParameter(ScratchTexts& scratch, int number, const IntRange& limits, std::int32_t initial,
                                 int digits, const EntryNames& names, const Texts& texts)
    : IntParameter(scratch, number, limits, initial, names, texts), digits_(digits) {
  set_type(TypeCode::hex_integer, true);
}

const char* HexIntParameter::value_text() {
  // The cast gives %x the unsigned argument it requires, so -1 reads ffffffff. Settings text still
  // comes from the inherited decimal value_to_text().
  std::snprintf(value_text_.data(), value_text_.size(), "%x", static_cast<unsigned>(value()));
  return value_text_.data();
}

DecimalIntParameter::DecimalIntParameter(ScratchTexts& scratch, int number, const IntRange& limits,
                                         std::int32_t initial, int digits, const EntryNames& names,
                                         const Texts& texts)
    : IntParameter(scratch, number, limits, initial, names, texts), digits_(digits) {
  set_type(TypeCode::decimal_integer, true);
}

}  // namespace orvalis
