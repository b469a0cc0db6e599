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

// `name` as a word of a command shown for the user to paste into a shell
// (bash, zsh, ksh): the shell reads it back as exactly these bytes and acts
// on nothing in it. As it is when it holds only letters, digits and
// "-_./+,:=@%" ('=' not first); in single quotes when it holds other
// printable ASCII characters (a quote as '\''); otherwise in the $'...' form,
// every byte that is no printable ASCII character as \xNN (so the terminal
// sees no control byte), a quote as \' and a backslash as \\. A relative name
// a tool would take for something else gets "./" ahead of it: one that
// begins with '-' (an option), with '|' (sox runs it as a command) or whose
// first component holds ':' (sox and opusdec take it for an address).
std::string shell_word(const std::string& name);

// A sox command a message offers: it reads `input_name` as `type` ("wav",
// "mp3", ...) and converts it with `options` into the file `copy_name`, both
// names as shell_word gives them, each with --no-glob ahead of it where it
// holds a character sox would match files with ("*?[]{}\\" or a leading
// '~'); for standard input ("-") it reads the pipe and writes a stream of
// `output_type` instead ("wav", or "raw" for audio longer than a WAVE holds).
// -G lets sox lower the level where resampling or its dither would clip.
std::string offered_sox_command(const char* type, const std::string& input_name, const std::string& options,
                                const std::string& copy_name, const char* output_type = "wav");

// The conversion to the form the program processes, 16-bit stereo PCM at
// `rate_hz`, as sox's options.
std::string sox_pcm_options(int rate_hz);

// The name of the copy an offered command writes: `stem` + `ending`, or with
// "-2", "-3", ... before `ending`, the first that names no existing file (a
// link that leads nowhere counts as one) and is not `input_name`, so that
// running the command replaces nothing.
std::string unused_copy_name(const std::string& stem, const std::string& ending, const std::string& input_name);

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
