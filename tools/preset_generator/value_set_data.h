// A built-in preset's value set, read from its data file (value_sets/*.rows)
// and written out as a C++ table.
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
#pragma once

#include <istream>
#include <string>

namespace preset_generator {

struct ValueSetData {
  std::string file_name;  // without its folder
  std::string name;       // preset_values_<c>_<e>
  bool inline_run = false;
  bool improved_detection = false;
  bool default_crossovers = false;
  std::string rows;  // the table's rows, one builder call a line
};

// Reads the data file `file_name` (its name without folder) from `in`; throws
// DataError at the first line it cannot take.
ValueSetData read_value_set(const std::string& file_name, std::istream& in);

// The C++ source of the set's table.
std::string value_set_source(const ValueSetData& set);

}  // namespace preset_generator
