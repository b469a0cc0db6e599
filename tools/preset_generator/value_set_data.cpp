/*
 * Reads one value set's data file and writes it as a C++ table. read_value_set does the checking
 * and already builds each row's text as it goes, so value_set_source only wraps finished rows and
 * flags in a source file. The set, kind and close lines must come before the first row. Across the
 * rows it tracks which numbers have been used, so a number is written either once as a single
 * value or as one unbroken curve with points counted from 0.
 */
#include "value_set_data.h"

#include <cstdio>
#include <map>
#include <set>
#include <sstream>

#include "generator_text.h"

namespace preset_generator {

ValueSetData read_value_set(const std::string& file_name, std::istream& in) {
  ValueSetData out;
  out.file_name = file_name;
  const std::string stem = file_name.substr(0, file_name.rfind('.'));
  int category = 0;
  int entry = 0;
  char tail = 0;
  // The stem becomes a C++ identifier and the output file's name, so just one spelling is
  // accepted. sscanf must return exactly 2: a third match means text after the second number.
  // Rebuilding the name catches what sscanf lets through: "preset_values_01_2" parses as 1 and 2
  // but rebuilds as "preset_values_1_2". The size test comes first because the subtraction would
  // wrap around on a short name.
  if (file_name.size() <= 5 || file_name.substr(file_name.size() - 5) != ".rows" ||
      std::sscanf(stem.c_str(), "preset_values_%d_%d%c", &category, &entry, &tail) != 2 || category < 0 ||
      entry < 0 || stem != "preset_values_" + std::to_string(category) + "_" + std::to_string(entry)) {
    throw DataError{file_name + ": the name must be preset_values_<category>_<entry>.rows"};
  }
  out.name = stem;

  std::string set_name;
  std::string kind;
  // Numbers used by float, switch and text rows together, so a float and a switch cannot share
  // one.
  std::set<int> scalars;
  std::map<int, int> next_point;  // curve number -> the point its next row must name
  // The curve of the row just before, or -1 when there is none.
  int last_curve = -1;
  int row_count = 0;
  // With whole-line comments a '#' inside a quoted text stays part of the text; it also means a
  // row cannot carry a trailing comment.
  for_each_data_line(file_name, in, Comments::whole_lines, [&](const std::string& where, const std::string& line) {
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
        // The two flags cannot record an order, so the file must keep the fixed one:
        // improved_detection before default_crossovers, each at most once.
        if (out.improved_detection || out.default_crossovers) throw DataError{where + ": closing calls out of order"};
        out.improved_detection = true;
      } else if (number_text == "default_crossovers") {
        if (out.default_crossovers) throw DataError{where + ": default_crossovers twice"};
        out.default_crossovers = true;
      } else {
        throw DataError{where + ": unknown closing call '" + number_text + "'"};
      }
      return;
    }
    const int number = read_int(number_text, where);
    std::string row;
    if (keyword == "curve") {
      std::istringstream fields(rest);
      std::string point_text, value_text, extra;
      fields >> point_text >> value_text >> extra;
      // An empty value_text means the point or the value is missing; a filled extra means a word
      // too many.
      if (value_text.empty() || !extra.empty()) throw DataError{where + ": a curve row is: curve NUMBER POINT VALUE"};
      const int point = read_int(point_text, where);
      if (scalars.count(number) != 0) throw DataError{where + ": " + number_text + " is written as a value and a curve"};
      const auto found = next_point.find(number);
      const int expected = found == next_point.end() ? 0 : found->second;
      // A curve may not be resumed after another row. With curve 7 points 0 and 1, then curve 8
      // point 0, a row "curve 7 2" is refused here although 2 is the point expected next.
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
      // A single-value row ends the curve in progress.
      last_curve = -1;
      // insert reports false when the number is already there, so this line both tests and records
      // it.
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
          // The length test refuses a lone quote, which would count as both front and back. The
          // search from position 1 must first hit the final character, so quotes inside the text
          // are refused. An empty text "" passes: size 2, closing quote at 1.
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
    // Rows keep the file's order, and the comma after the last one is valid in an initializer
    // list.
    out.rows += "    " + row + ",\n";
    ++row_count;
  });
  // Also catches a missing set line, since set_name is then empty.
  if (set_name != out.name) throw DataError{file_name + ": its set line must name " + out.name};
  // Without this check a file lacking the line would silently count as a value_set, as inline_run
  // starts false.
  if (kind.empty()) throw DataError{file_name + ": no kind line"};
  // No rows would generate an array without elements, which C++ does not allow.
  if (row_count == 0) throw DataError{file_name + ": no rows"};
  return out;
}

std::string value_set_source(const ValueSetData& set) {
  std::string s;
  s += "// Generated from " + set.file_name + " by tools/preset_generator; edit the data file.\n";
  s += "#include \"presets/value_set_table.h\"\n\n";
  s += "namespace orvalis::value_sets {\n\n";
  s += "constexpr ValueSetRow kRows_" + set.name + "[] = {\n" + set.rows + "};\n\n";
  // A const object at namespace scope is local to its source file unless declared extern first.
  // The index and the slot tables refer to this one from other files, so they depend on this line
  // to link.
  s += "extern const ValueSetTable " + set.name + ";\n";
  // Positional again: name, inline run, rows, improved detection, default crossovers must follow
  // the order of ValueSetTable's members. The three flags are all bools, so a swap would compile
  // unnoticed.
  s += "const ValueSetTable " + set.name + "{\"" + set.name + "\", " + (set.inline_run ? "true" : "false") +
       ", kRows_" + set.name + ", " + (set.improved_detection ? "true" : "false") + ", " +
       (set.default_crossovers ? "true" : "false") + "};\n\n";
  s += "}  // namespace orvalis::value_sets\n";
  return s;
}

}  // namespace preset_generator
