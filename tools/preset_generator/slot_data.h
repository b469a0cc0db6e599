// The slot table of the preset categories applied slot by slot, read from its
// data file (preset_slots.slots) and written out as C++ tables that point
// straight at each slot's value set or direct-write body.
//
// A data file is read line by line; '#' starts a comment, blank lines are
// ignored:
//   category N                                 the slots of category N follow
//   ENTRY gap                                  a blank or a sub-heading: defaults only
//   ENTRY value_set SET BEFORE AFTER           a value set (kind value_set)
//   ENTRY inline_run SET BEFORE AFTER          an inline run (kind inline_run)
//   ENTRY direct BODY AFTER [us_drive FACTOR]  a direct-write body; FM US entries
//                                              lower the drive by FACTOR first
//   ENTRY inline_direct BODY                   a direct-write body and nothing more
// BEFORE is a registry step (none, post_amp_095, post_amp_100, us_fm,
// delay_clip, us_fm_then_delay_clip), AFTER an engine step (none, soft, web,
// fm_europe, fm_us). Categories come in order from 0, and each lists its
// entries in order from 0.
#pragma once

#include <istream>
#include <map>
#include <string>
#include <vector>

namespace preset_generator {

struct SlotData {
  std::string kind;  // gap, value_set, inline_run, direct, inline_direct
  std::string table;
  std::string before = "none";
  std::string after = "none";
  std::string us_factor = "0.0f";  // a C++ float literal
  std::string where;               // file:line, for the checks against the tables
};

struct SlotTableData {
  std::string file_name;
  std::vector<std::vector<SlotData>> categories;
};

SlotTableData read_slots(const std::string& file_name, std::istream& in);

// The C++ source of the slot tables and of preset_slots(). `value_sets` maps
// each value set's name to whether it is an inline run; `bodies` lists the
// direct-write bodies. Throws DataError for a slot that names a table the
// program lacks or one of the other kind.
std::string slots_source(const SlotTableData& slots, const std::map<std::string, bool>& value_sets,
                         const std::vector<std::string>& bodies);

}  // namespace preset_generator
