// Formatting of registry texts whose printf format comes from data (display
// variants, per-band name patterns, the format ring).
//
// A format is applied only after its conversions have been checked against the
// arguments the caller passes, so that a wrong or extra conversion in a table or
// a language file can never read a missing or wrong-typed argument. A format
// that does not fit is copied literally instead. All results are cut to the
// destination's size and always terminated.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string_view>

namespace orvalis {

enum class FormatArg { integer, floating, text };

// True when every conversion of `format` (in order) takes the argument of the
// same position in `args`; fewer conversions than arguments are allowed. `%%`
// needs no argument; `%n`, `*` widths, positional `%1$` and length modifiers
// that change the argument's size are refused.
bool format_fits(std::string_view format, std::initializer_list<FormatArg> args);

// Each writes `format` filled with the argument(s) into dst[0..size), or the
// format copied literally when it does not fit the arguments. `format` must be
// terminated.
void format_int(char* dst, std::size_t size, const char* format, int value);
void format_double(char* dst, std::size_t size, const char* format, double value);
void format_two_doubles(char* dst, std::size_t size, const char* format, double first, double second);
void format_text(char* dst, std::size_t size, const char* format, const char* text);

// Copies at most size - 1 characters of `text` and terminates.
void copy_text(char* dst, std::size_t size, std::string_view text);

}  // namespace orvalis
