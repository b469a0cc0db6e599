#include "frontend/console_text.h"

#include "core/printable_text.h"

namespace orvalis {

std::string console_file_name(const std::string& name, const char* standard_stream) {
  return name == "-" ? std::string(standard_stream) : printable_text(name);
}

std::string utf8_from_latin1(std::string_view text) {
  std::string converted;
  converted.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      converted.push_back(c);
    } else {
      converted.push_back(static_cast<char>(0xC0 | (byte >> 6)));
      converted.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
    }
  }
  return converted;
}

std::string latin1_from_utf8(std::string_view text) {
  std::string converted;
  converted.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0u;
    if ((lead == 0xC2 || lead == 0xC3) && (next & 0xC0) == 0x80) {
      converted.push_back(static_cast<char>(((lead & 0x03) << 6) | (next & 0x3F)));
      ++i;
    } else {
      converted.push_back(text[i]);
    }
  }
  return converted;
}

}  // namespace orvalis
