// Value texts from the settings pages, converted by the class of the entry
// they name.
#include "web/web_command.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "params/bool_parameter.h"
#include "params/choice_parameter.h"
#include "params/entry_cast.h"
#include "params/float_parameter.h"
#include "params/int_parameter.h"
#include "params/number_text.h"
#include "params/text_parameter.h"

namespace orvalis {

namespace {

int digit_value(char c, int base) {
  int d = -1;
  if (c >= '0' && c <= '9') {
    d = c - '0';
  } else if (c >= 'a' && c <= 'f') {
    d = c - 'a' + 10;
  } else if (c >= 'A' && c <= 'F') {
    d = c - 'A' + 10;
  }
  return d < base ? d : -1;
}

// A nibble of a percent escape: any character that is no hexadecimal digit
// counts as 0.
int nibble(char c) { return std::max(digit_value(c, 16), 0); }

bool refuse_text(std::string& out) {
  out.clear();
  return false;
}

// Slider positions move the value within the entry's slider range; a setup
// that computes no number there (a zero display multiplier rounds through
// 0/0) keeps the value the entry had.
void set_float_position(FloatParameter& entry, float position) {
  const float before = entry.value();
  entry.set_slider_position(position);
  if (!std::isfinite(entry.value())) entry.set_value(before);
}

void set_int_position(IntParameter& entry, float position) {
  entry.set_slider_position(position);
  // Rounding half up and truncating toward zero can step past a range that
  // ends below zero.
  entry.set_value(entry.clamp(entry.value()));
}

WebValueResult set_choice_row(ChoiceParameter& entry, std::string_view value) {
  // The list a page shows: the rows, and the custom value while it is in force.
  const int last = static_cast<int>(entry.items().size()) - (entry.is_custom() ? 0 : 1);
  if (last < 0) return WebValueResult::refused;
  entry.select_index(std::clamp(parse_leading_int(value), 0, last));
  return WebValueResult::applied;
}

}  // namespace

std::optional<std::int32_t> read_digits(std::string_view text, int base) {
  std::size_t at = 0;
  while (at < text.size() && digit_value(text[at], base) < 0) ++at;
  if (at == text.size()) return std::nullopt;
  constexpr std::int64_t kLimit = std::numeric_limits<std::int32_t>::max();
  std::int64_t n = 0;
  for (; at < text.size(); ++at) {
    const int d = digit_value(text[at], base);
    if (d < 0) break;
    n = std::min(n * base + d, kLimit);
  }
  return static_cast<std::int32_t>(n);
}

std::optional<float> read_position(std::string_view text) {
  const std::optional<float> position = parse_finite_float(text);
  if (!position) return std::nullopt;
  return std::clamp(*position, 0.0f, 1.0f);
}

bool decode_web_text(std::string_view text, std::string& out) {
  out.clear();
  std::size_t at = 0;
  while (at < text.size() && out.size() < kMaxDecodedText) {
    char c = text[at];
    if (c == '%' && at + 1 < text.size() && (text[at + 1] == 'u' || text[at + 1] == 'U')) {
      // The page's escape of a character beyond one byte: "%u" and exactly
      // four hexadecimal digits. One the 8-bit text cannot hold, or a broken
      // escape, refuses the whole text rather than store a part of its digits.
      if (at + 6 > text.size()) return refuse_text(out);
      int code = 0;
      for (std::size_t i = at + 2; i < at + 6; ++i) {
        const int d = digit_value(text[i], 16);
        if (d < 0) return refuse_text(out);
        code = code * 16 + d;
      }
      if (code > 0xFF) return refuse_text(out);
      c = static_cast<char>(code);
      at += 6;
    } else if (c == '%' && at + 2 < text.size()) {
      c = static_cast<char>(nibble(text[at + 1]) * 16 + nibble(text[at + 2]));
      at += 3;
    } else if (c == '%' && at + 2 == text.size()) {
      c = '?';
      at += 2;
    } else {
      ++at;
    }
    if (c == '\0') break;
    out.push_back(c);
  }
  return true;
}

bool carries_file_macro(std::string_view text) {
  for (std::size_t at = 0; at + 1 < text.size(); ++at) {
    if (text[at] != '\\') continue;
    const char x = text[at + 1];
    if (x == 'R' || x == 'r' || x == 'F' || x == 'f') return true;
    ++at;  // a backslash takes the next character with it
  }
  return false;
}

WebValueResult set_from_web(Parameter& entry, std::string_view value, std::string& scratch) {
  switch (entry.type_code()) {
    case TypeCode::boolean:
      if (auto* b = entry_cast<BoolParameter>(&entry)) {
        b->set_value(parse_leading_int(value) != 0);
        return WebValueResult::applied;
      }
      break;
    case TypeCode::floating:
    case TypeCode::decibel:
      if (auto* f = entry_cast<FloatParameter>(&entry)) {
        const std::optional<float> position = read_position(value);
        if (!position) return WebValueResult::refused;
        set_float_position(*f, *position);
        return WebValueResult::applied;
      }
      break;
    case TypeCode::integer:
      if (auto* i = entry_cast<IntParameter>(&entry)) {
        const std::optional<float> position = read_position(value);
        if (!position) return WebValueResult::refused;
        set_int_position(*i, *position);
        return WebValueResult::applied;
      }
      break;
    case TypeCode::hex_integer:
    case TypeCode::decimal_integer:
      if (auto* i = entry_cast<IntParameter>(&entry)) {
        const std::optional<std::int32_t> n = read_digits(value, entry.type_code() == TypeCode::hex_integer ? 16 : 10);
        if (!n) return WebValueResult::refused;
        i->set_value(i->clamp(*n));
        return WebValueResult::applied;
      }
      break;
    case TypeCode::choice:
      if (auto* c = entry_cast<ChoiceParameter>(&entry)) return set_choice_row(*c, value);
      break;
    case TypeCode::text:
      if (auto* t = entry_cast<TextParameter>(&entry)) {
        if (!decode_web_text(value, scratch) || carries_file_macro(scratch)) return WebValueResult::refused;
        t->set_text(scratch);
        return WebValueResult::applied;
      }
      break;
    default:
      break;
  }
  return WebValueResult::unknown_type;
}

}  // namespace orvalis
