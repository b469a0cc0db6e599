/*
 * Appends text byte by byte, replacing what the destination could misread; the style sheet and
 * script escapes share one list of passing punctuation, so a character added there goes unescaped
 * in both.
 */
#include "web/page_escape.h"

#include <array>

namespace orvalis {

namespace {

constexpr std::array<char, 16> kHexDigits{'0', '1', '2', '3', '4', '5', '6', '7',
                                          '8', '9', 'a', 'b', 'c', 'd', 'e', 'f'};

bool is_letter_or_digit(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool is_address_punctuation(char c) { return std::string_view("-._~:/?#@!$&*+,;=%").find(c) != std::string_view::npos; }

// Writes two digits even for small values, high half first: 0x3c gives 3 and 12, so "3c".
void append_hex_byte(std::string& out, unsigned char c) {
  out.push_back(kHexDigits[c >> 4]);
  out.push_back(kHexDigits[c & 15]);
}

}  // namespace

void append_html_escaped(std::string& out, std::string_view text) {
  for (const char c : text) {
    switch (c) {
      // Each input byte is read once, so the & of an entity just written is not escaped again.
      case '&': out.append("&amp;"); break;
      case '<': out.append("&lt;"); break;
      case '>': out.append("&gt;"); break;
      case '"': out.append("&quot;"); break;
      case '\'': out.append("&#39;"); break;
      default: out.push_back(c); break;
    }
  }
}

void append_css_url_escaped(std::string& out, std::string_view text) {
  for (const char c : text) {
    // Where plain char is signed, UTF-8 bytes are negative and would fail the 0x80 test without
    // this cast.
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x80 || is_letter_or_digit(byte) || is_address_punctuation(c)) {
      out.push_back(c);
    } else {
      // A blank ends the escape, so a following hexadecimal digit is not
      // taken as part of it.
      out.push_back('\\');
      append_hex_byte(out, byte);
      out.push_back(' ');
    }
  }
}

void append_script_string_escaped(std::string& out, std::string_view text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x80 || is_letter_or_digit(byte) || is_address_punctuation(c) ||
        std::string_view(" ()[]{}^|`").find(c) != std::string_view::npos) {
      out.push_back(c);
    } else {
      // A script's \x takes exactly two digits, so unlike the style sheet escape it needs no
      // closing blank: ' becomes \x27.
      out.append("\\x");
      append_hex_byte(out, byte);
    }
  }
}

}  // namespace orvalis
