// Turns the built-in presets' value-set data files into C++ tables.
//
//   value_set_generator write DIR   writes <name>.cpp for every DIR/<name>.rows
//                                   and the index value_set_index.cpp
//   value_set_generator check DIR   generates the same texts in memory and
//                                   fails when a generated file differs from
//                                   them, is missing or has no data file
//
// A data file is read line by line; '#' starts a comment line, blank lines are
// ignored:
//   set preset_values_<category>_<entry>   the set's name (the file's name too)
//   kind value_set | inline_run
//   close improved_detection | default_crossovers   closing calls, in order
//   float NUMBER VALUE | reset
//   switch NUMBER 0 | 1 | reset
//   text NUMBER "TEXT" | reset
//   curve NUMBER POINT VALUE
// `reset` keeps the entry's value (a kept row). Values are single-precision;
// the tables carry each one as its shortest decimal text, which gives back the
// same float. Anything the generator cannot read exactly stops it with the
// file and line, so a table never silently differs from its data.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct DataError {
  std::string message;
};

struct Generated {
  std::string name;  // preset_values_<c>_<e>
  int category = -1;
  int entry = -1;
  bool inline_run = false;
  bool improved_detection = false;
  bool default_crossovers = false;
  std::string source;  // the generated .cpp text
};

std::string trim(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return "";
  const auto last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

int read_int(const std::string& text, const std::string& where) {
  int value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || ptr != end) throw DataError{where + ": '" + text + "' is no whole number"};
  return value;
}

// The shortest decimal text that reads back as the same float, written as a
// C++ float literal.
std::string float_literal(const std::string& text, const std::string& where) {
  float value = 0.0f;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || ptr != end || !std::isfinite(value)) {
    throw DataError{where + ": '" + text + "' is no finite single-precision number"};
  }
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  std::string literal(buffer, result.ptr);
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

// Splits "KEYWORD NUMBER REST" into its three parts.
void split_row(const std::string& line, std::string& keyword, std::string& number, std::string& rest) {
  std::istringstream in(line);
  in >> keyword >> number;
  std::getline(in, rest);
  rest = trim(rest);
}

Generated generate(const fs::path& data_file) {
  Generated out;
  const std::string file_name = data_file.filename().string();
  out.name = data_file.stem().string();
  int category = 0;
  int entry = 0;
  char tail = 0;
  if (std::sscanf(out.name.c_str(), "preset_values_%d_%d%c", &category, &entry, &tail) != 2) {
    throw DataError{file_name + ": the name must be preset_values_<category>_<entry>.rows"};
  }
  if (category < 0 || category > 9 || entry < 0 || entry > 99) throw DataError{file_name + ": no such catalogue entry"};
  out.category = category;
  out.entry = entry;

  std::ifstream in(data_file);
  if (!in) throw DataError{file_name + ": cannot be read"};
  std::string rows;
  std::string set_name;
  std::string kind;
  std::set<int> scalars;
  std::map<int, int> next_point;  // curve number -> the point its next row must name
  int last_curve = -1;
  int line_number = 0;
  int row_count = 0;
  std::string line;
  while (std::getline(in, line)) {
    ++line_number;
    const std::string where = file_name + ":" + std::to_string(line_number);
    line = trim(line);
    if (line.empty() || line[0] == '#') continue;
    std::string keyword, number_text, rest;
    split_row(line, keyword, number_text, rest);
    if (keyword == "set" || keyword == "kind" || keyword == "close") {
      if (!rest.empty()) throw DataError{where + ": '" + line + "' has more than one word after " + keyword};
      if (row_count > 0) throw DataError{where + ": " + keyword + " must come before the rows"};
      if (keyword == "set") {
        set_name = number_text;
      } else if (keyword == "kind") {
        if (number_text != "value_set" && number_text != "inline_run") throw DataError{where + ": unknown kind"};
        kind = number_text;
        out.inline_run = kind == "inline_run";
      } else if (number_text == "improved_detection") {
        if (out.improved_detection || out.default_crossovers) throw DataError{where + ": closing calls out of order"};
        out.improved_detection = true;
      } else if (number_text == "default_crossovers") {
        if (out.default_crossovers) throw DataError{where + ": default_crossovers twice"};
        out.default_crossovers = true;
      } else {
        throw DataError{where + ": unknown closing call '" + number_text + "'"};
      }
      continue;
    }
    const int number = read_int(number_text, where);
    std::string row;
    if (keyword == "curve") {
      std::istringstream fields(rest);
      std::string point_text, value_text, extra;
      fields >> point_text >> value_text >> extra;
      if (value_text.empty() || !extra.empty()) throw DataError{where + ": a curve row is: curve NUMBER POINT VALUE"};
      const int point = read_int(point_text, where);
      if (scalars.count(number) != 0) throw DataError{where + ": " + number_text + " is written as a value and a curve"};
      const auto found = next_point.find(number);
      const int expected = found == next_point.end() ? 0 : found->second;
      if (found != next_point.end() && last_curve != number) {
        throw DataError{where + ": the points of curve " + number_text + " are not one run"};
      }
      if (point != expected) {
        throw DataError{where + ": curve " + number_text + " point " + point_text + " where point " +
                        std::to_string(expected) + " must come"};
      }
      next_point[number] = point + 1;
      last_curve = number;
      row = "curve_row(" + number_text + ", " + point_text + ", " + float_literal(value_text, where) + ")";
    } else {
      last_curve = -1;
      if (next_point.count(number) != 0 || !scalars.insert(number).second) {
        throw DataError{where + ": " + number_text + " is written twice"};
      }
      if (keyword == "float") {
        row = rest == "reset" ? "kept_row(ValueRowKind::floating, " + number_text + ")"
                              : "float_row(" + number_text + ", " + float_literal(rest, where) + ")";
      } else if (keyword == "switch") {
        if (rest == "reset") {
          row = "kept_row(ValueRowKind::boolean, " + number_text + ")";
        } else if (rest == "0" || rest == "1") {
          row = "bool_row(" + number_text + (rest == "1" ? ", true)" : ", false)");
        } else {
          throw DataError{where + ": a switch is 0, 1 or reset"};
        }
      } else if (keyword == "text") {
        if (rest == "reset") {
          row = "kept_row(ValueRowKind::text, " + number_text + ")";
        } else if (rest.size() >= 2 && rest.front() == '"' && rest.back() == '"' &&
                   rest.find('"', 1) == rest.size() - 1) {
          row = "text_row(" + number_text + ", " + string_literal(rest.substr(1, rest.size() - 2)) + ")";
        } else {
          throw DataError{where + ": a text is one double-quoted text or reset"};
        }
      } else {
        throw DataError{where + ": unknown row kind '" + keyword + "'"};
      }
    }
    rows += "    " + row + ",\n";
    ++row_count;
  }
  if (set_name != out.name) throw DataError{file_name + ": its set line must name " + out.name};
  if (kind.empty()) throw DataError{file_name + ": no kind line"};
  if (row_count == 0) throw DataError{file_name + ": no rows"};

  const std::string suffix = std::to_string(category) + "_" + std::to_string(entry);
  std::string& s = out.source;
  s += "// Generated from " + file_name + " by tools/value_set_generator; edit the data file and regenerate.\n";
  s += "#include \"presets/value_set_table.h\"\n\n";
  s += "namespace orvalis::value_sets {\n\n";
  s += "constexpr ValueSetRow kRows_" + suffix + "[] = {\n" + rows + "};\n\n";
  s += "extern const ValueSetTable " + out.name + ";\n";
  s += "const ValueSetTable " + out.name + "{\"" + out.name + "\", " + std::to_string(category) + ", " +
       std::to_string(entry) + ", " + (out.inline_run ? "true" : "false") + ", kRows_" + suffix + ", " +
       (out.improved_detection ? "true" : "false") + ", " + (out.default_crossovers ? "true" : "false") + "};\n\n";
  s += "}  // namespace orvalis::value_sets\n";
  return out;
}

std::string index_source(const std::vector<Generated>& sets) {
  std::string s;
  s += "// Generated by tools/value_set_generator from the data files of this folder; regenerate, do not edit.\n";
  s += "#include \"presets/value_set_table.h\"\n\n";
  s += "namespace orvalis {\n";
  s += "namespace value_sets {\n";
  for (const Generated& g : sets) s += "extern const ValueSetTable " + g.name + ";\n";
  s += "}  // namespace value_sets\n\n";
  s += "namespace {\n";
  s += "const ValueSetTable* const kValueSets[] = {\n";
  for (const Generated& g : sets) s += "    &value_sets::" + g.name + ",\n";
  if (sets.empty()) s += "    nullptr,\n";
  s += "};\n";
  s += "}  // namespace\n\n";
  s += "std::span<const ValueSetTable* const> value_set_tables() { return {kValueSets, " +
       std::to_string(sets.size()) + "}; }\n\n";
  s += "}  // namespace orvalis\n";
  return s;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || (std::string(argv[1]) != "write" && std::string(argv[1]) != "check")) {
    std::cerr << "usage: value_set_generator write|check DIR\n";
    return 2;
  }
  const bool write = std::string(argv[1]) == "write";
  const fs::path folder = argv[2];
  std::vector<fs::path> data_files;
  std::error_code error;
  for (const auto& item : fs::directory_iterator(folder, error)) {
    if (item.path().extension() == ".rows") data_files.push_back(item.path());
  }
  if (error) {
    std::cerr << "value_set_generator: cannot list " << folder << ": " << error.message() << "\n";
    return 1;
  }
  std::sort(data_files.begin(), data_files.end());
  std::vector<Generated> sets;
  try {
    for (const fs::path& file : data_files) sets.push_back(generate(file));
  } catch (const DataError& e) {
    std::cerr << "value_set_generator: " << e.message << "\n";
    return 1;
  }
  std::map<fs::path, std::string> outputs;
  for (const Generated& g : sets) outputs[folder / (g.name + ".cpp")] = g.source;
  outputs[folder / "value_set_index.cpp"] = index_source(sets);

  if (write) {
    for (const auto& [path, text] : outputs) {
      if (fs::exists(path) && read_file(path) == text) continue;
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      out << text;
      if (!out.flush()) {
        std::cerr << "value_set_generator: cannot write " << path << "\n";
        return 1;
      }
    }
    return 0;
  }
  int differences = 0;
  for (const auto& [path, text] : outputs) {
    if (!fs::exists(path)) {
      std::cerr << path.filename().string() << " is missing: regenerate the tables\n";
      ++differences;
    } else if (read_file(path) != text) {
      std::cerr << path.filename().string() << " differs from its data: regenerate the tables\n";
      ++differences;
    }
  }
  for (const auto& item : fs::directory_iterator(folder)) {
    if (item.path().extension() == ".cpp" && outputs.count(item.path()) == 0) {
      std::cerr << item.path().filename().string() << " has no data file\n";
      ++differences;
    }
  }
  return differences == 0 ? 0 : 1;
}
