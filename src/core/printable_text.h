// Text from outside the program (a file's bytes or name, an environment
// variable) as messages show it.
#pragma once

#include <string>
#include <string_view>

namespace orvalis {

// Printable characters (0x20 to 0x7E) as they are; every other byte (a control
// byte, a line break, a NUL, a byte above 0x7E) and the backslash and quote as
// \xNN, so that damaged or hostile text can neither break, end nor fake a line
// of the console, nor send the terminal an escape sequence.
std::string printable_text(std::string_view text);

// As printable_text, but the backslash and the quote stay as they are: for a
// value a listing shows unquoted after its name, where the macros of an RDS
// text ("\T2h") are read as they were typed.
std::string printable_unquoted_text(std::string_view text);

// A text from a file as a warning quotes it: printable_text of it between
// `quote`s; a text of more than 60 bytes shows its first 60 so, then "…"
// (which no escaped text holds) inside the quotes and its length in bytes
// after them ("abc…" (10000 bytes)), so that a warning stays one readable
// line whatever the file holds.
std::string printable_excerpt(std::string_view text, std::string_view quote);

}  // namespace orvalis
