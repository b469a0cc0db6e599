#include "frontend/console_text.h"

#include "core/printable_text.h"

namespace orvalis {

std::string console_file_name(const std::string& name, const char* standard_stream) {
  return name == "-" ? std::string(standard_stream) : printable_text(name);
}

std::string shell_word(const std::string& name) {
  bool plain = !name.empty();
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte > 0x7E) return printable_text(name);
    const bool letter_or_digit = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (!letter_or_digit && std::string_view("-_./+,:=@%").find(c) == std::string_view::npos) plain = false;
  }
  if (plain) return name;
  std::string quoted = "'";
  for (const char c : name) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

std::string offered_sox_command(const std::string& input_name, std::string_view pipe_input,
                                const std::string& options, const std::string& copy_name) {
  if (input_name == "-") return "sox -G " + std::string(pipe_input) + " " + options + " -t wav -";
  return "sox -G " + shell_word(input_name) + " " + options + " " + shell_word(copy_name);
}

std::string file_name_stem(const std::string& name) {
  // No '/' gives npos, and the leaf starts at 0.
  const std::size_t leaf = name.find_last_of('/') + 1;
  const std::size_t dot = name.find_last_of('.');
  return name.substr(0, dot != std::string::npos && dot > leaf ? dot : name.size());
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
