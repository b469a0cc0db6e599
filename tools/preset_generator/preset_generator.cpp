// Turns the built-in presets' data files into the C++ tables the program is
// built with (run by the build, before the presets library compiles).
//
//   preset_generator PRESETS_DIR OUT_DIR
//
// reads PRESETS_DIR/value_sets/*.rows (value_set_data.h),
// PRESETS_DIR/direct_bodies/*.direct (direct_body_data.h) and
// PRESETS_DIR/preset_slots.slots (slot_data.h), and writes into OUT_DIR one
// <name>.cpp per value set, value_set_index.cpp, direct_bodies.cpp and
// preset_slots.cpp. A file whose text would not change is left as it is, so
// that the build recompiles only what a data edit changed. Anything it cannot
// read stops it with the file and line, and nothing is written.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "direct_body_data.h"
#include "generator_text.h"
#include "slot_data.h"
#include "value_set_data.h"

namespace fs = std::filesystem;
using namespace preset_generator;

namespace {

std::vector<fs::path> files_of(const fs::path& folder, const std::string& extension) {
  std::vector<fs::path> files;
  std::error_code error;
  for (const auto& item : fs::directory_iterator(folder, error)) {
    if (item.path().extension() == extension) files.push_back(item.path());
  }
  if (error) throw DataError{folder.string() + ": cannot be listed: " + error.message()};
  std::sort(files.begin(), files.end());
  return files;
}

std::ifstream opened(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw DataError{path.filename().string() + ": cannot be read"};
  return in;
}

std::string file_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string index_source(const std::vector<ValueSetData>& sets) {
  std::string s;
  s += "// Generated from the value sets' data files by tools/preset_generator; edit the data files.\n";
  s += "#include \"presets/value_set_table.h\"\n\n";
  s += "namespace orvalis {\n";
  s += "namespace value_sets {\n";
  for (const ValueSetData& set : sets) s += "extern const ValueSetTable " + set.name + ";\n";
  s += "}  // namespace value_sets\n\n";
  s += "namespace {\n";
  s += "const ValueSetTable* const kValueSets[] = {\n";
  for (const ValueSetData& set : sets) s += "    &value_sets::" + set.name + ",\n";
  if (sets.empty()) s += "    nullptr,\n";
  s += "};\n";
  s += "}  // namespace\n\n";
  s += "std::span<const ValueSetTable* const> value_set_tables() { return {kValueSets, " +
       std::to_string(sets.size()) + "}; }\n\n";
  s += "}  // namespace orvalis\n";
  return s;
}

// Every generated file's path and text.
std::map<fs::path, std::string> generate(const fs::path& presets, const fs::path& out) {
  std::map<fs::path, std::string> outputs;
  std::vector<ValueSetData> sets;
  std::map<std::string, bool> set_kinds;
  for (const fs::path& file : files_of(presets / "value_sets", ".rows")) {
    std::ifstream in = opened(file);
    sets.push_back(read_value_set(file.filename().string(), in));
    outputs[out / (sets.back().name + ".cpp")] = value_set_source(sets.back());
    set_kinds[sets.back().name] = sets.back().inline_run;
  }
  outputs[out / "value_set_index.cpp"] = index_source(sets);

  std::vector<DirectBodyData> bodies;
  std::vector<std::string> body_names;
  for (const fs::path& file : files_of(presets / "direct_bodies", ".direct")) {
    std::ifstream in = opened(file);
    bodies.push_back(read_direct_body(file.filename().string(), in));
    body_names.push_back(bodies.back().name);
  }
  outputs[out / "direct_bodies.cpp"] = direct_bodies_source(bodies);

  const fs::path slots_file = presets / "preset_slots.slots";
  std::ifstream in = opened(slots_file);
  outputs[out / "preset_slots.cpp"] = slots_source(read_slots(slots_file.filename().string(), in), set_kinds, body_names);
  return outputs;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: preset_generator PRESETS_DIR OUT_DIR\n";
    return 2;
  }
  const fs::path out = argv[2];
  std::map<fs::path, std::string> outputs;
  try {
    outputs = generate(argv[1], out);
  } catch (const DataError& e) {
    std::cerr << "preset_generator: " << e.message << "\n";
    return 1;
  }
  std::error_code error;
  fs::create_directories(out, error);
  for (const auto& [path, text] : outputs) {
    if (fs::exists(path) && file_text(path) == text) continue;
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << text;
    if (!file.flush()) {
      std::cerr << "preset_generator: cannot write " << path.string() << "\n";
      return 1;
    }
  }
  return 0;
}
