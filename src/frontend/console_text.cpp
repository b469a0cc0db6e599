#include "frontend/console_text.h"

#include <sys/stat.h>

#include "core/printable_text.h"

namespace orvalis {

std::string console_file_name(const std::string& name, const char* standard_stream) {
  return name == "-" ? std::string(standard_stream) : printable_text(name);
}

namespace {

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

// Letters, digits and the punctuation no shell acts on within a word.
bool is_plain(char c, bool first) {
  const bool letter_or_digit = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
  // zsh expands a word that begins with '=' to a command's path.
  if (c == '=') return !first;
  return letter_or_digit || std::string_view("-_./+,:@%").find(c) != std::string_view::npos;
}

}  // namespace

std::string shell_word(const std::string& name) {
  const std::string_view first_component = std::string_view(name).substr(0, name.find('/'));
  const bool taken_for_other = !name.empty() && (name[0] == '-' || name[0] == '|' ||
                                                 first_component.find(':') != std::string_view::npos);
  const std::string path = taken_for_other ? "./" + name : name;

  bool plain = !path.empty();
  bool printable = true;
  for (std::size_t i = 0; i < path.size(); ++i) {
    const auto byte = static_cast<unsigned char>(path[i]);
    if (byte < 0x20 || byte > 0x7E) printable = false;
    if (!is_plain(path[i], i == 0)) plain = false;
  }
  if (plain) return path;
  if (printable) {
    std::string quoted = "'";
    for (const char c : path) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
  }
  // Two hex digits always follow \x; a hex digit right after them is escaped
  // too, as some shells read more than two. '!' is escaped so that no
  // interactive shell's history expansion can see it.
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string quoted = "$'";
  bool after_escape = false;
  for (const char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    const bool escaped = byte < 0x20 || byte > 0x7E || c == '!' || (after_escape && is_hex_digit(c));
    if (escaped) {
      quoted += "\\x";
      quoted += kHex[byte >> 4];
      quoted += kHex[byte & 0x0F];
    } else if (c == '\'' || c == '\\') {
      quoted += '\\';
      quoted += c;
    } else {
      quoted += c;
    }
    after_escape = escaped;
  }
  return quoted + "'";
}

namespace {

// sox takes every file name it is given for a pattern ('*', '?', '[...]',
// '{a,b}', a leading '~', and '\' quoting the character after it) and opens
// the files it matches, the copy's name included: "Take [1].wav" would read,
// or replace, "Take 1.wav". --no-glob ahead of such a name makes sox open it
// as it is. shell_word puts "./" only ahead of names that begin with '-', '|'
// or hold ':' in their first folder, so a leading '~' reaches sox as it is.
std::string sox_file_word(const std::string& name) {
  const bool pattern = name.find_first_of("*?[]{}\\") != std::string::npos || (!name.empty() && name[0] == '~');
  return (pattern ? "--no-glob " : "") + shell_word(name);
}

}  // namespace

std::string offered_sox_command(const char* type, const std::string& input_name, const std::string& options,
                                const std::string& copy_name, const char* output_type) {
  const std::string read = "sox -G -t " + std::string(type) + " ";
  // A file's type sox tells by its name's ending, which the copy's name has.
  if (input_name == "-") return read + "- " + options + " -t " + output_type + " -";
  return read + sox_file_word(input_name) + " " + options + " " + sox_file_word(copy_name);
}

std::string sox_pcm_options(int rate_hz) {
  return "-b 16 -e signed-integer -c 2 -r " + std::to_string(rate_hz);
}

std::string unused_copy_name(const std::string& stem, const std::string& ending, const std::string& input_name) {
  const auto taken = [&input_name](const std::string& name) {
    struct stat status;
    return name == input_name || lstat(name.c_str(), &status) == 0;
  };
  std::string name = stem + ending;
  // A folder holds finitely many names: the count ends at a free one.
  for (unsigned long number = 2; taken(name); ++number) name = stem + "-" + std::to_string(number) + ending;
  return name;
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
