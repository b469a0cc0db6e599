/*
 * Small text helpers for the generator's readers and writers. The number conversions use
 * from_chars and to_chars, which ignore the locale, and refuse a word unless all of it is
 * consumed; splitting and trimming prepare the words for them.
 */
#include "generator_text.h"

#include <charconv>
#include <cmath>
#include <sstream>

namespace preset_generator {

std::string trim(const std::string& text) {
  // The carriage return is included so that files with Windows line ends read the same.
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return "";
  const auto last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

std::string without_comment(const std::string& text) {
  const auto hash = text.find('#');
  return trim(hash == std::string::npos ? text : text.substr(0, hash));
}

int read_int(const std::string& text, const std::string& where) {
  int value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc() || ptr != end) throw DataError{where + ": '" + text + "' is no whole number"};
  return value;
}

std::string float_literal(const std::string& text, const std::string& where) {
  float value = 0.0f;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  // from_chars accepts "inf" and "nan", so finiteness needs its own test.
  if (text.empty() || ec != std::errc() || ptr != end || !std::isfinite(value)) {
    throw DataError{where + ": '" + text + "' is no finite single-precision number"};
  }
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  std::string literal(buffer, result.ptr);
  // to_chars writes 1 as "1", and "1f" is no valid C++ literal; it becomes "1.0f". A text with an
  // exponent, such as "1e-05", needs no point.
  if (literal.find_first_of(".e") == std::string::npos) literal += ".0";
  return literal + "f";
}

std::string string_literal(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

bool is_identifier(const std::string& text) {
  if (text.empty() || (text[0] >= '0' && text[0] <= '9')) return false;
  for (const char c : text) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!letter && !(c >= '0' && c <= '9') && c != '_') return false;
  }
  return true;
}

void split_row(const std::string& line, std::string& first, std::string& second, std::string& rest) {
  std::istringstream in(line);
  // A line with one word leaves the second extraction without effect, so the old contents must be
  // cleared for callers to see an empty `second`.
  first.clear();
  second.clear();
  in >> first >> second;
  std::getline(in, rest);
  rest = trim(rest);
}

}  // namespace preset_generator
