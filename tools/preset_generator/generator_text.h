// What the preset generator's readers share: the error every reader throws with
// the file and line it stopped at, and the conversions of data-file words into
// C++ literals that read back exactly.
#pragma once

#include <istream>
#include <string>

namespace preset_generator {

struct DataError {
  std::string message;  // "<file>:<line>: <what>", or "<file>: <what>" for a whole file
};

std::string trim(const std::string& text);
// `text` without a '#' comment at its end, trimmed.
std::string without_comment(const std::string& text);

// A whole number, all of `text`; throws naming `where` otherwise.
int read_int(const std::string& text, const std::string& where);

// The shortest decimal text that reads back as the same single-precision
// value, as a C++ float literal ("0.5f", "1.0f", "2.5e-05f"). Throws for
// anything that is not all a finite number.
std::string float_literal(const std::string& text, const std::string& where);

// `text` as a C++ string literal (quotes and backslashes escaped).
std::string string_literal(const std::string& text);

// True for a C++ identifier of letters, digits and '_' not starting with a digit.
bool is_identifier(const std::string& text);

enum class Comments {
  whole_lines,  // only a line whose first character is '#' (value sets: texts may hold '#')
  line_ends,    // a '#' anywhere and what follows it
};

// Calls `take(where, line)` for each line of `in` that holds more than blanks
// and comments, `where` being "<file>:<line number>" for its messages and
// `line` trimmed, without its comment.
template <class Take>
void for_each_data_line(const std::string& file_name, std::istream& in, Comments comments, Take take) {
  int line_number = 0;
  std::string line;
  while (std::getline(in, line)) {
    ++line_number;
    line = comments == Comments::line_ends ? without_comment(line) : trim(line);
    if (line.empty() || line[0] == '#') continue;
    take(file_name + ":" + std::to_string(line_number), line);
  }
}

// Splits "FIRST SECOND REST" at the first two runs of blanks.
void split_row(const std::string& line, std::string& first, std::string& second, std::string& rest);

}  // namespace preset_generator
