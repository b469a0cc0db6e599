#include "core/printable_text.h"

#include <cstdio>

namespace orvalis {
namespace {

std::string escaped_text(std::string_view text, bool quoted) {
  std::string shown;
  shown.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte <= 0x7E && (!quoted || (byte != '\\' && byte != '"'))) {
      shown += c;
    } else {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      shown += escaped;
    }
  }
  return shown;
}

}  // namespace

std::string printable_text(std::string_view text) { return escaped_text(text, true); }

std::string printable_unquoted_text(std::string_view text) { return escaped_text(text, false); }

}  // namespace orvalis
