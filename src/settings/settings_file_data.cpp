#include "settings/settings_file_data.h"

namespace orvalis {

std::string SettingsFileData::get(std::string_view section, std::string_view name, std::string_view fallback) const {
  const std::string* found = find(section, name);
  return found != nullptr ? *found : std::string(fallback);
}

const std::string* SettingsFileData::find(std::string_view section, std::string_view name) const {
  const auto found_section = sections_.find(section);
  if (found_section == sections_.end()) return nullptr;
  const auto found_name = found_section->second.find(name);
  return found_name == found_section->second.end() ? nullptr : &found_name->second;
}

void SettingsFileData::set(std::string_view section, std::string_view name, std::string_view value) {
  slot(section, name).assign(value);
}

std::string& SettingsFileData::slot(std::string_view section, std::string_view name) {
  auto section_at = sections_.find(section);
  if (section_at == sections_.end()) section_at = sections_.emplace(std::string(section), Names{}).first;
  Names& names = section_at->second;
  auto name_at = names.find(name);
  if (name_at == names.end()) name_at = names.emplace(std::string(name), std::string{}).first;
  return name_at->second;
}

void set_current_section(std::string_view line, std::string& current_section) {
  const std::size_t close = line.find(']', 1);
  if (close == std::string_view::npos) {
    current_section.clear();
  } else {
    current_section.assign(line.substr(1, close - 1));
  }
}

void parse_settings_line(std::string_view line, std::string& current_section, SettingsFileData& data) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  if (line.empty()) return;
  if (line.front() == '[') {
    set_current_section(line, current_section);
    data.note_section_line(current_section);
    return;
  }
  const std::size_t equals = line.find('=');
  if (equals == std::string_view::npos) return;
  data.set(current_section, line.substr(0, equals), line.substr(equals + 1));
}

namespace {

// Hands each chunk of `text` to parse_settings_line as the reader's line
// buffer would cut it: at a line feed (kept with its chunk) or after
// kSettingsLineChunk bytes. A chunk cut by length that ends in CR or LF bytes
// loses them to the line-end rule, as a line read whole would.
void parse_chunks(std::string_view text, std::string& current_section, SettingsFileData& data) {
  while (!text.empty()) {
    const std::size_t feed = text.find('\n');
    std::size_t length = feed == std::string_view::npos ? text.size() : feed + 1;
    if (length > kSettingsLineChunk) length = kSettingsLineChunk;
    parse_settings_line(text.substr(0, length), current_section, data);
    text.remove_prefix(length);
  }
}

}  // namespace

std::string_view without_byte_order_mark(std::string_view text) {
  constexpr std::string_view kUtf8ByteOrderMark = "\xEF\xBB\xBF";
  if (text.starts_with(kUtf8ByteOrderMark)) text.remove_prefix(kUtf8ByteOrderMark.size());
  return text;
}

void parse_settings_text(std::string_view text, SettingsFileData& data) {
  std::string current_section;
  parse_chunks(without_byte_order_mark(text), current_section, data);
}

void read_settings_stream(std::FILE* file, SettingsFileData& data) {
  // Whole file first, then the same cutting as for a text: one read call per
  // buffer instead of one per line, and chunks never straddle a buffer.
  // A small buffer on the stack: settings files are a few kilobytes, and the
  // buffer's size changes nothing but the number of calls.
  constexpr std::size_t kReadBufferSize = 1 << 12;
  std::string text;
  char buffer[kReadBufferSize];
  for (;;) {
    const std::size_t got = std::fread(buffer, 1, kReadBufferSize, file);
    text.append(buffer, got);
    if (got < kReadBufferSize) break;  // end of file or a read error: keep what was read
  }
  parse_settings_text(text, data);
}

std::string format_settings_text(const SettingsFileData& data) {
  std::string text;
  std::size_t length = 0;
  for (const auto& [section, names] : data.sections()) {
    length += section.size() + 3;
    for (const auto& [name, value] : names) length += name.size() + value.size() + 2;
  }
  text.reserve(length);
  for (const auto& [section, names] : data.sections()) {
    text += '[';
    text += section;
    text += "]\n";
    for (const auto& [name, value] : names) {
      text += name;
      text += '=';
      text += value;
      text += '\n';
    }
  }
  return text;
}

}  // namespace orvalis
