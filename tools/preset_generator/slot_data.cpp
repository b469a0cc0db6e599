/*
 * Parses the slot table's data file into categories of slots, then turns those into C++ source in
 * a separate step. read_slots checks what the lines show by themselves: numbering, word counts,
 * slot kinds and step names. slots_source checks the table names against the value sets and bodies
 * its caller passes in, so those have to be read beforehand. Words from the data file end up as
 * identifiers in the generated code, so a bad one is refused here with its file and line instead
 * of surfacing as a compile error in generated text. Both functions report trouble by throwing
 * DataError and then return nothing.
 */
#include "slot_data.h"

#include <algorithm>
#include <set>
#include <sstream>

#include "generator_text.h"

namespace preset_generator {
namespace {

// These words are pasted after PresetRegistryStep:: in the generated code, so a new one also needs
// an enumerator of the same spelling there.
const std::set<std::string> kRegistrySteps = {"none",  "post_amp_095", "post_amp_100",
                                              "us_fm", "delay_clip",   "us_fm_then_delay_clip"};
// Pasted after PresetEngineStep:: in the same way.
const std::set<std::string> kEngineSteps = {"none", "soft", "web", "fm_europe", "fm_us"};

std::vector<std::string> words_of(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

}  // namespace

// The lambda handles one data line at a time, and the last element of out.categories is the
// category being filled. It reads w[0] at once, so it relies on getting no blank lines.
SlotTableData read_slots(const std::string& file_name, std::istream& in) {
  SlotTableData out;
  out.file_name = file_name;
  for_each_data_line(file_name, in, Comments::line_ends, [&](const std::string& where, const std::string& line) {
    const std::vector<std::string> w = words_of(line);
    if (w[0] == "category") {
      if (w.size() != 2) throw DataError{where + ": a category line is: category N"};
      const int category = read_int(w[1], where);
      // The number of categories read so far is the number that must come next: after categories 0
      // and 1 the size is 2, so only "category 2" passes. This rules out gaps, repeats and
      // reordering, and lets the position in the vector serve as the category number.
      if (category != static_cast<int>(out.categories.size())) {
        throw DataError{where + ": category " + w[1] + " where category " + std::to_string(out.categories.size()) +
                        " must come"};
      }
      out.categories.emplace_back();
      return;
    }
    if (out.categories.empty()) throw DataError{where + ": a slot before the first category line"};
    // Looked up again for every line, because adding a category can move the inner vectors and
    // leave an older reference dangling.
    std::vector<SlotData>& slots = out.categories.back();
    const int entry = read_int(w[0], where);
    if (entry != static_cast<int>(slots.size())) {
      throw DataError{where + ": entry " + w[0] + " where entry " + std::to_string(slots.size()) + " must come"};
    }
    if (w.size() < 2) throw DataError{where + ": the slot's kind is missing"};
    SlotData slot;
    slot.kind = w[1];
    // Kept with the slot because slots_source finds unknown tables only after reading is over and
    // still has to name the line.
    slot.where = where;
    const std::size_t n = w.size();
    if (slot.kind == "gap") {
      if (n != 2) throw DataError{where + ": a gap takes nothing more"};
    } else if (slot.kind == "value_set" || slot.kind == "inline_run") {
      if (n != 5) throw DataError{where + ": a " + slot.kind + " slot is: ENTRY " + slot.kind + " SET BEFORE AFTER"};
      slot.table = w[2];
      slot.before = w[3];
      slot.after = w[4];
    } else if (slot.kind == "direct") {
      // Four words are the plain form, six the form with a factor. "3 direct BODY soft us_drive
      // 0.5" has n = 6 and w[4] = "us_drive", so w[5] becomes the factor; five words are refused.
      if (n != 4 && !(n == 6 && w[4] == "us_drive")) {
        throw DataError{where + ": a direct slot is: ENTRY direct BODY AFTER [us_drive FACTOR]"};
      }
      slot.table = w[2];
      slot.after = w[3];
      if (n == 6) slot.us_factor = float_literal(w[5], where);
    } else if (slot.kind == "inline_direct") {
      if (n != 3) throw DataError{where + ": an inline_direct slot is: ENTRY inline_direct BODY"};
      slot.table = w[2];
    } else {
      throw DataError{where + ": unknown slot kind '" + slot.kind + "'"};
    }
    // Runs for every kind. Those that set no step, such as gap, pass because SlotData starts both
    // at "none", so that word must stay in both lists.
    if (kRegistrySteps.count(slot.before) == 0) throw DataError{where + ": unknown registry step '" + slot.before + "'"};
    if (kEngineSteps.count(slot.after) == 0) throw DataError{where + ": unknown engine step '" + slot.after + "'"};
    slots.push_back(slot);
  });
  if (out.categories.empty()) throw DataError{file_name + ": no category"};
  return out;
}

// Works in two passes: the first checks every slot and collects the table names in use, the second
// writes the text. The checks come first so that the second pass can paste names without looking
// them up again.
std::string slots_source(const SlotTableData& slots, const std::map<std::string, bool>& value_sets,
                         const std::vector<std::string>& bodies) {
  // Sets, so a table shared by several slots is declared once, and the sorted order keeps the
  // output the same from run to run.
  std::set<std::string> named_sets;
  std::set<std::string> named_bodies;
  for (const std::vector<SlotData>& category : slots.categories) {
    for (const SlotData& slot : category) {
      if (slot.kind == "value_set" || slot.kind == "inline_run") {
        const auto found = value_sets.find(slot.table);
        if (found == value_sets.end()) throw DataError{slot.where + ": no value set " + slot.table};
        // The map holds true for an inline run. A value_set slot naming an inline run compares
        // true with false and is refused, and so is the reverse.
        if (found->second != (slot.kind == "inline_run")) {
          throw DataError{slot.where + ": " + slot.table + " is no " + slot.kind};
        }
        named_sets.insert(slot.table);
      } else if (slot.kind == "direct" || slot.kind == "inline_direct") {
        if (std::find(bodies.begin(), bodies.end(), slot.table) == bodies.end()) {
          throw DataError{slot.where + ": no direct-write body " + slot.table};
        }
        named_bodies.insert(slot.table);
      }
    }
  }
  std::string s;
  s += "// Generated from " + slots.file_name + " by tools/preset_generator; edit the data file.\n";
  s += "#include \"presets/direct_body_table.h\"\n";
  s += "#include \"presets/preset_slot_table.h\"\n";
  s += "#include \"presets/value_set_table.h\"\n\n";
  s += "namespace orvalis {\n\n";
  s += "namespace value_sets {\n";
  for (const std::string& name : named_sets) s += "extern const ValueSetTable " + name + ";\n";
  s += "}  // namespace value_sets\n\n";
  s += "namespace direct_bodies {\n";
  for (const std::string& name : named_bodies) s += "extern const DirectBodyTable " + name + ";\n";
  s += "}  // namespace direct_bodies\n\n";
  s += "namespace {\n\n";
  for (std::size_t c = 0; c < slots.categories.size(); ++c) {
    s += "constexpr PresetSlot kCategory" + std::to_string(c) + "Slots[] = {\n";
    for (std::size_t e = 0; e < slots.categories[c].size(); ++e) {
      const SlotData& slot = slots.categories[c][e];
      const bool set = slot.kind == "value_set" || slot.kind == "inline_run";
      const bool body = slot.kind == "direct" || slot.kind == "inline_direct";
      // The initializer is positional, so this order must match PresetSlot's members: kind, value
      // set, body, registry step, factor, engine step. A gap comes out as gap, nullptr, nullptr,
      // none, 0.0f, none.
      s += "    {PresetSlotKind::" + slot.kind + ", " + (set ? "&value_sets::" + slot.table : "nullptr") + ", " +
           (body ? "&direct_bodies::" + slot.table : "nullptr") + ", PresetRegistryStep::" + slot.before + ", " +
           slot.us_factor + ", PresetEngineStep::" + slot.after + "},  // (" + std::to_string(c) + ", " +
           std::to_string(e) + ")\n";
    }
    // C++ allows no array of size zero, so a category without entries gets one placeholder
    // element.
    if (slots.categories[c].empty()) s += "    {},\n";
    s += "};\n\n";
  }
  s += "}  // namespace\n\n";
  s += "std::span<const PresetSlot> preset_slots(int category) {\n";
  s += "  switch (category) {\n";
  for (std::size_t c = 0; c < slots.categories.size(); ++c) {
    const std::string n = std::to_string(c);
    s += "    case " + n + ":\n";
    // The length comes from the data and not from the array, so an empty category returns a span
    // of 0 and its placeholder stays out of reach.
    s += "      return {kCategory" + n + "Slots, " + std::to_string(slots.categories[c].size()) + "};\n";
  }
  // Category numbers outside the table, negative ones included, give an empty span.
  s += "    default:\n      return {};\n  }\n}\n\n";
  s += "}  // namespace orvalis\n";
  return s;
}

}  // namespace preset_generator
