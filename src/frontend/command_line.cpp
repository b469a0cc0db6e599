/*
 * Turns the argument list into a ParseResult holding either checked options or an exit status, and
 * prints the banner, usage and error texts. parse_command_line walks the arguments once, left to
 * right, sorting each into a file name or an option and storing values as it goes. The first bad
 * argument ends the walk: a report goes to `err` as banner, message and short usage, and a fresh
 * result carrying only the status replaces what was gathered. Help ends the walk the same way with
 * status 0, and a preset lookup may end it with a status of its own. Whether the file names
 * suffice is judged after the last argument, since options and names may come in any order.
 */
#include "frontend/command_line.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <climits>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "core/printable_text.h"
#include "frontend/preset_lookup.h"

namespace orvalis {

namespace {

// Status of every error reported through end_error_report; a preset lookup that ends the run
// brings its own instead.
constexpr int kUsageError = 1;
// Targets and true peaks stored negated; anything outside these ranges can only
// have been mistyped, and would end in silence or a level no output can carry.
constexpr float kHighestR128TargetLufs = -1.0f;
// Both ends are accepted: a typed 70 is stored as -70 and passes, a typed 71 is refused.
constexpr float kLowestR128TargetLufs = -70.0f;
// Compared with the absolute value, so this one limit bounds both signs.
constexpr float kR128TruePeakLimitDb = 20.0f;

// The full usage after its first two lines (which carry the program name).
constexpr const char kUsageBody[] =
    "      <infile> <outfile> [-s|--orv <orvfile>] [-p|--preset <category>/<name>\n"
    "      [-x|--export <orvfile>] [-X|--EXPORT <orvfile>]\n"
    "\n"
    "  -h or --help:            Displays this help text.\n"
    "  -q or --quiet or --silent: No output displayed unless an error occurs.\n"
    "  -v or --verbose:         Summary of processing parameters is displayed.\n"
    "  -V or --VERBOSE:         Full list of processing parameters is displayed.\n"
    "  <infile> must be a 16 bit uncompressed stereo .WAV or PCM file.\n"
    "  <outfile> will get the same format as infile.\n"
    "  <infile> and <outfile> can be - for piped input/output.\n"
    "  <infile> and <outfile> must be smaller than 2GB.Use pipes for larger files:\n"
    "    orvalis - - <input_file.wav >output_file.wav\n"
    "  -s or --orv <orvfile>: If this is specified, the data from <orvfile> is\n"
    "    read, otherwise default settings are used.\n"
    "  -r or --samplerate <srate>: Override default sample rate (44100).\n"
    "    Rates from 200 to 768000 are accepted.\n"
    "  -1 or --r128: Perform R128 normalization. Needs multiple passes and writes\n"
    "    intermediate data to a temporary file.\n"
    "  --r128-target <-db>: Target R128 normalization level in LUFS (default: 23)\n"
    "    Levels from 1 to 70 are accepted.\n"
    "  --r128-true-peak <-db>: Target R128 True Peak level (default: 1 dB)\n"
    "    Levels from -20 to 20 are accepted.\n"
    "  --r128-precision <db>: Target R128 level precision (default: 0.1 dB)\n"
    "  -x or --export <orvfile>: Write an ORV file with the current settings.\n"
    "  -X or --EXPORT <orvfile>: Write an ORV file including config settings.\n"
    "  -p or --preset <category>/<name>: If this is specified, the specified preset\n"
    "    is loaded. <category> and <name> may be abbreviated, as long as the name is\n"
    "    unambiguous. Use -p without category or preset name (or /) for a list of\n"
    "    categories, and -p <category> for a list of presets within that category.\n"
    "  --web-address <address>: The numeric IPv4 address the web interface listens\n"
    "    on (default 127.0.0.1), when the settings enable it. Anyone who can reach\n"
    "    that address can change the processing.\n"
    "\n"
    "Options can be used in random order.\n"
    "\n"
    "Examples:\n"
    "  Normal usage:\n"
    "    orvalis infile.wav outfile.wav -s settings.orv\n"
    "  Piping, here using LAME to decode from and encode to MP3 format:\n"
    "    lame --decode in.mp3 - | orvalis - - -s settings.orv | lame - out.mp3\n"
    "\n";

// Decimal integer the way the C runtime's atoi reads it (leading blanks, a sign,
// then digits; no digits gives 0), except that out-of-range values saturate
// instead of being undefined.
int read_decimal_integer(const char* text) {
  // Reading stops at the first character that is no digit: "44.1" gives 44 and "48k" gives 48.
  const long value = std::strtol(text, nullptr, 10);
  // Matters where long is wider than int: "3000000000" becomes 2147483647 instead of a wrapped
  // value. Where both are 32 bits, strtol has already saturated.
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

// Decimal number the way atof reads it; the program runs in the C locale, so the
// decimal point is always '.'.
double read_decimal_number(const char* text) { return std::strtod(text, nullptr); }

// "-" alone counts as a name because it stands for a standard stream. An empty argument counts as
// one too: its first character is the terminator, not '-'.
bool is_file_name(const char* argument) {
  return argument[0] != '-' || std::strcmp(argument, "-") == 0;
}

// A negative number ("-20", "-0.5", "-.5"): the true peak accepts levels down to
// -20, so its value may begin with '-' where no other value may. No option name
// has a digit or '.' after its '-' apart from "-1", which after "--r128-true-peak"
// is read as the level -1.
bool is_negative_number(const char* argument) {
  // Each character is looked at only after the one before it matched, so a short argument such as
  // "-" or "-." is not read past its terminator. The casts are needed because isdigit is undefined
  // for negative char values. Only the beginning is checked: "-5x" passes as well.
  return argument[0] == '-' && (std::isdigit(static_cast<unsigned char>(argument[1])) != 0 ||
                                (argument[1] == '.' && std::isdigit(static_cast<unsigned char>(argument[2])) != 0));
}

// Option errors: banner, blank line, the message (printed by the caller between
// the two halves), the short usage, status 1.
void begin_error_report(std::FILE* err) {
  print_banner(err);
  std::fputs("\n", err);
}

// Starts from a new ParseResult, so options read before the error do not reach the caller.
ParseResult end_error_report(std::FILE* err, const char* program) {
  print_short_usage(err, program);
  ParseResult result;
  result.exit_status = kUsageError;
  return result;
}

// `format` is used as a printf format and must hold exactly one %s, which `option` fills; pass
// literals only. It must also end in "\n\n" to set the message apart from the usage that follows.
ParseResult fail(std::FILE* err, const char* program, const char* format, const char* option) {
  begin_error_report(err);
  std::fprintf(err, format, option);
  return end_error_report(err, program);
}

}  // namespace

// The tests run in this order so that argv[0] is not touched when argc is 0, and not dereferenced
// when null. The result may point into argv and lives no longer than it does.
const char* program_name(int argc, const char* const* argv) {
  return argc > 0 && argv[0] != nullptr && argv[0][0] != '\0' ? argv[0] : "orvalis";
}

void print_banner(std::FILE* err) {
  std::fputs("QZ ORVALIS 7.41 CONSOLE APPLICATION - (C) 2026 The Orvalis developers\n", err);
}

void print_usage(std::FILE* err, const char* program) {
  std::fprintf(err,
               "Usage:\n"
               "  %s [-h|--help] [-q|--quiet] [-v|--verbose] [-V|--VERBOSE]\n",
               printable_text(program).c_str());
  // Continues the "Usage:" lines just printed, so the two calls belong together in this order.
  std::fputs(kUsageBody, err);
}

// The printable copy is kept in a local string because its pointer is used three times in the call
// below.
void print_short_usage(std::FILE* err, const char* program_text) {
  const std::string shown = printable_text(program_text);
  const char* const program = shown.c_str();
  std::fprintf(err,
               "Usage:\n"
               "  %s [-h|--help] [-q|--quiet] [-v|--verbose] [-V|--VERBOSE]\n"
               "      <infile> <outfile> [-s|--orv <orvfile>]\n"
               "  - infile must be a 16 bit uncompressed stereo .WAV or PCM file\n"
               "  - outfile will get the same format as infile\n"
               "Use %s -h or %s --help for detailed information.\n",
               program, program, program);
}

// Arguments 1 to argc - 1 must not be null, as each is read without a test. Repeating an option
// that takes a value overwrites the earlier one: "-s a.orv -s b.orv" leaves b.orv.
ParseResult parse_command_line(int argc, const char* const* argv,
                               const std::vector<PresetCategory>& categories, std::FILE* err) {
  const char* const program = program_name(argc, argv);
  ParseResult result;
  CommandLineOptions& options = result.options;

  // Keeps the names of the R128 value options in order of first use, each once. It is called only
  // after the value has passed its check.
  const auto note_r128_value_option = [&options](std::string_view option) {
    std::vector<std::string>& given = options.r128_value_options;
    if (std::find(given.begin(), given.end(), option) == given.end()) given.emplace_back(option);
  };

  for (int i = 1; i < argc; ++i) {
    const char* const argument = argv[i];

    // Decided before anything else, so the option chain below sees only arguments that begin with
    // '-' and have more after it.
    if (is_file_name(argument)) {
      ++options.file_name_count;
      if (options.file_name_count == 1) {
        options.input_name = argument;
      } else if (options.file_name_count == 2) {
        options.output_name = argument;
      } else {
        // Both names are set here: the count can reach 3 only by passing through 1 and 2, which is
        // why they are dereferenced without a test.
        begin_error_report(err);
        std::fputs("Error: QZ Orvalis takes only 2 file names as arguments.\n", err);
        std::fprintf(err, "Input file name:  %s\n", printable_text(*options.input_name).c_str());
        std::fprintf(err, "Output file name: %s\n", printable_text(*options.output_name).c_str());
        std::fprintf(err, "Don't know what to do with 3rd file name: %s\n", printable_text(argument).c_str());
        std::fputs("\n", err);
        return end_error_report(err, program);
      }
      continue;
    }

    // A value never begins with '-', so "-" (standard input or output) is never
    // taken as an option's value.
    const char* const value = i + 1 < argc && argv[i + 1][0] != '-' ? argv[i + 1] : nullptr;
    const std::string_view option(argument);

    if (option == "-s" || option == "--orv") {
      if (!value) return fail(err, program, "Error: %s: Missing ORV file name\n\n", argument);
      options.settings_name = value;
      // Steps over the value just taken; otherwise the loop would meet it again and count it as a
      // file name.
      ++i;
    } else if (option == "-x" || option == "--export" || option == "-X" || option == "--EXPORT") {
      if (!value) return fail(err, program, "Error: %s: Missing ORV output file name\n\n", argument);
      options.export_name = value;
      // Assigned on each export option, not just set, so the last one decides both the file and
      // the configuration flag: "-X a.orv -x b.orv" exports to b.orv without it.
      options.export_with_configuration = option == "-X" || option == "--EXPORT";
      ++i;
    } else if (option == "-r" || option == "--samplerate") {
      if (!value) return fail(err, program, "Error: %s: Missing sample rate value\n\n", argument);
      // Text without a number gives 0, which the range check below then refuses.
      options.sample_rate_hz = static_cast<float>(read_decimal_integer(value));
      ++i;
      if (options.sample_rate_hz < kLowestSampleRateHz || options.sample_rate_hz > kHighestSampleRateHz) {
        begin_error_report(err);
        std::fprintf(err,
                     "Error: %s: Invalid sample rate value (%f).\n"
                     "       Try values like 44100, 48000, 192000, ...\n\n",
                     argument, static_cast<double>(options.sample_rate_hz));
        return end_error_report(err, program);
      }
    } else if (option == "-1" || option == "--r128") {
      options.r128_on = true;
    } else if (option == "--r128-target") {
      if (!value) {
        return fail(err, program,
                    "Error: %s: Missing R128 target level (did you put a '-' before it? Remove it!)\n\n",
                    argument);
      }
      // Typed 23 is stored as -23. Text without a number becomes zero, which lies above the
      // highest target and is refused.
      options.r128_target_lufs = static_cast<float>(-read_decimal_number(value));
      ++i;
      // Written so that a target that is not a number ("nan") is refused as well.
      // The message shows the target as stored, negated: the "-" it then shows
      // is the one the hint asks to leave out.
      if (!(options.r128_target_lufs <= kHighestR128TargetLufs && options.r128_target_lufs >= kLowestR128TargetLufs)) {
        begin_error_report(err);
        std::fprintf(err,
                     "Error: %s: Invalid R128 target value (%f).\n"
                     "       Try values like 23 (leave out the -!)\n\n",
                     argument, static_cast<double>(options.r128_target_lufs));
        return end_error_report(err, program);
      }
      note_r128_value_option(option);
    } else if (option == "--r128-true-peak") {
      // Falls back to the next argument when it begins with '-' but reads as a number. In
      // "--r128-true-peak -q" the level therefore stays null and the missing-value error follows.
      const char* const level =
          value != nullptr ? value : (i + 1 < argc && is_negative_number(argv[i + 1]) ? argv[i + 1] : nullptr);
      if (!level) {
        return fail(err, program,
                    "Error: %s: Missing R128 True Peak level (did you put a '-' before it? Remove it!)\n\n",
                    argument);
      }
      // The sign flips both ways: "1" is stored as -1 dB, and "-3" as +3 dB.
      options.r128_true_peak_db = static_cast<float>(-read_decimal_number(level));
      ++i;
      // Written so that "nan" is refused too.
      if (!(std::fabs(options.r128_true_peak_db) <= kR128TruePeakLimitDb)) {
        begin_error_report(err);
        std::fprintf(err,
                     "Error: %s: Invalid R128 True Peak value (%s).\n"
                     "       Try values like 1 (leave out the -!)\n\n",
                     argument, printable_text(level).c_str());
        return end_error_report(err, program);
      }
      note_r128_value_option(option);
    } else if (option == "--r128-precision") {
      if (!value) return fail(err, program, "Error: %s: Missing R128 precision level\n\n", argument);
      // The check below looks at the stored float, so a number too small for a float, such as
      // 1e-50, has become 0 and is refused.
      options.r128_precision_db = static_cast<float>(read_decimal_number(value));
      ++i;
      // A precision of 0 or less leaves no level that counts as reached, so the
      // normalisation could never finish; an infinite one takes any level as
      // reached. Written so that "nan" is refused too.
      if (!(options.r128_precision_db > 0.0f) || std::isinf(options.r128_precision_db)) {
        begin_error_report(err);
        std::fprintf(err,
                     "Error: %s: Invalid R128 precision value (%s).\n"
                     "       Try values like 0.1 (above 0)\n\n",
                     argument, printable_text(value).c_str());
        return end_error_report(err, program);
      }
      note_r128_value_option(option);
    } else if (option == "-v" || option == "--verbose") {
      options.listing = true;
    } else if (option == "-V" || option == "--VERBOSE") {
      // Implies the plain listing too. A later -v does not clear `verbose`, so the order of -v and
      // -V makes no difference.
      options.listing = true;
      options.verbose = true;
    } else if (option == "-q" || option == "--quiet" || option == "--silent") {
      options.quiet = true;
    } else if (option == "-h" || option == "--help") {
      // Ends parsing at once: arguments after -h are not looked at, while an error in one before
      // it has already been reported.
      print_banner(err);
      std::fputs("\n", err);
      print_usage(err, program);
      ParseResult help;
      help.exit_status = 0;
      return help;
    } else if (option == "--web-address") {
      if (!value) return fail(err, program, "Error: %s: Missing address\n\n", argument);
      in_addr parsed{};
      // Only 1 means a valid address; 0 stands for malformed text and -1 for an unsupported
      // family. Host names such as "localhost" and short forms such as "127.1" are refused.
      // `parsed` serves the check alone, as the text itself is what gets stored.
      if (::inet_pton(AF_INET, value, &parsed) != 1) {
        return fail(err, program, "Error: --web-address: '%s' is no numeric IPv4 address (like 127.0.0.1)\n\n",
                    printable_text(value).c_str());
      }
      options.web_address = value;
      ++i;
    } else if (option == "-p" || option == "--preset") {
      // A missing value is no error here: it is handed on as nullopt, and the lookup decides what
      // that means.
      const PresetLookup lookup = resolve_preset_argument(
          option, value ? std::optional<std::string_view>(value) : std::nullopt, categories, err);
      if (lookup.exit_status) {
        ParseResult ended;
        ended.exit_status = lookup.exit_status;
        return ended;
      }
      options.preset_category_index = lookup.category_index;
      options.preset_entry_index = lookup.entry_index;
      // Without a value nothing was taken, so the next argument must still be parsed in its own
      // right.
      if (value) ++i;
    } else {
      // Elsewhere `argument` has matched a known option name and is printed as it is; here it may
      // hold anything, so it goes through printable_text.
      return fail(err, program, "Error: Unknown option %s specified\n\n", printable_text(argument).c_str());
    }
  }

  // No file names are enough only when there is a settings export to do. A single name is refused
  // even with an export, since the pass would lack its output.
  const bool runnable = options.file_name_count == 2 ||
                        (options.file_name_count == 0 && options.export_name.has_value());
  if (!runnable) {
    begin_error_report(err);
    std::fputs("Error: Missing file name(s)\n", err);
    std::fputs("QZ Orvalis needs an input and an output file name. Use - for stdin or stdout.\n", err);
    std::fputs("\n", err);
    return end_error_report(err, program);
  }
  return result;
}

}  // namespace orvalis
