// Names as the console shows them: file names escaped, preset names in UTF-8.
//
// Messages go to a terminal or a log: a file name may hold any byte but '/'
// and NUL, so it is escaped (a control byte would reach the terminal); the
// preset catalogue holds its names in Latin-1, which a UTF-8 terminal shows as
// replacement characters and grep takes for binary.
#pragma once

#include <string>
#include <string_view>

namespace orvalis {

// `name` escaped by printable_text; "-" as `standard_stream` ("<stdin>",
// "<stdout>"), the stream that name stands for.
std::string console_file_name(const std::string& name, const char* standard_stream);

// `name` as a command shown for the user to run takes it: as it is when it
// holds nothing a shell reads otherwise, in single quotes when it holds
// blanks or other printable characters a shell would act on; a name with a
// byte that is no printable ASCII character is escaped as printable_text
// does, as every message shows it.
std::string shell_word(const std::string& name);

// A sox command a message offers: it converts `input_name` with `options`
// into the file `copy_name`, both as shell_word gives them; for standard
// input ("-") it reads the pipe instead (`pipe_input`: "-", or "-t wav -"
// where the type is known) and writes a WAVE stream. -G lets sox lower the
// level where decoding or resampling loud material would clip.
std::string offered_sox_command(const std::string& input_name, std::string_view pipe_input,
                                const std::string& options, const std::string& copy_name);

// `name` without the extension of its last component ("dir/in.wav":
// "dir/in"), for the names of the copies a shown command makes.
std::string file_name_stem(const std::string& name);

// Latin-1 text (a preset or category name) in UTF-8: bytes from 0x80 up
// become their two-byte forms, the rest stays.
std::string utf8_from_latin1(std::string_view text);

// The inverse for a name typed on a UTF-8 terminal: the two-byte forms of
// U+0080 to U+00FF become their Latin-1 bytes; everything else, a Latin-1
// byte typed as such included, stays as it is.
std::string latin1_from_utf8(std::string_view text);

}  // namespace orvalis
