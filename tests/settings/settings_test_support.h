// Helpers of the settings-file tests: a registry on default settings, files in
// a scratch folder, and the lines of one section of a written text.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "params/parameter_registry.h"
#include "records/engine_settings.h"
#include "settings/settings_file_data.h"
#include "settings/settings_file_writer.h"

namespace orvalis::test {

inline void write_bytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  std::istringstream in(text);
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// The value lines of `section` in the written order.
inline std::vector<std::string> section_lines(const std::string& text, const std::string& section) {
  std::vector<std::string> lines;
  bool inside = false;
  for (const std::string& line : split_lines(text)) {
    if (!line.empty() && line[0] == '[') {
      inside = line == "[" + section + "]";
      continue;
    }
    if (inside) lines.push_back(line);
  }
  return lines;
}

inline bool section_has_line(const std::string& text, const std::string& section, const std::string& line) {
  for (const std::string& l : section_lines(text, section)) {
    if (l == line) return true;
  }
  return false;
}

inline std::string export_text(ParameterRegistry& registry) {
  if (auto* entry = registry.find_parameter(kStereoEnableNumber)) entry->set_from_text(0, "1");
  return format_settings_text(collect_settings_values(registry));
}

}  // namespace orvalis::test
