/*
 * Turns bytes outside printable ASCII into \xNN escapes for messages, and cuts long texts to a
 * quoted excerpt.
 */
#include "core/printable_text.h"

#include <cstdio>
#include <string>

namespace orvalis {
namespace {

std::string escaped_text(std::string_view text, bool quoted) {
  std::string shown;
  shown.reserve(text.size());
  for (const char c : text) {
    // Unsigned, as a negative char would be widened and print as eight hex digits.
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte <= 0x7E && (!quoted || (byte != '\\' && byte != '"'))) {
      shown += c;
    } else {
      // Holds the backslash, x, two digits and the terminating NUL.
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      shown += escaped;
    }
  }
  return shown;
}

constexpr std::size_t kExcerptBytes = 60;

}  // namespace

std::string printable_text(std::string_view text) { return escaped_text(text, true); }

std::string printable_unquoted_text(std::string_view text) { return escaped_text(text, false); }

std::string printable_excerpt(std::string_view text, std::string_view quote) {
  std::string shown(quote);
  // The cut comes before the escaping, so the limit counts source bytes: 60 line feeds show as 240
  // characters.
  if (text.size() <= kExcerptBytes) return shown.append(printable_text(text)).append(quote);
  // "…" in UTF-8.
  shown.append(printable_text(text.substr(0, kExcerptBytes))).append("\xE2\x80\xA6").append(quote);
  return shown + " (" + std::to_string(text.size()) + " bytes)";
}

}  // namespace orvalis
