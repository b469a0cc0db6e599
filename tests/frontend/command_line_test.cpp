/*
 * Runs the command-line parser on argument lists and checks both what it returns and what it
 * prints. Most tests go through parse(), which puts a program name in front and captures the
 * messages. An exit status in the result means the program is to end, with 0 after help and 1
 * after an error; without one, the options are filled and nothing may have been printed.
 * Rejections are mostly compared as whole texts: banner, blank line, message, short usage. The
 * usage texts are themselves checked against the options and limits that the parser enforces.
 */
#include "frontend/command_line.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "core/printable_text.h"
#include "frontend/test_support.h"

namespace orvalis {
namespace ORVALIS_FILE_NAMESPACE {

using test::Console;

// Differs from "orvalis", the name used when there is none, so the tests can tell a passed name
// from the fallback.
constexpr char kProgram[] = "orvalis-test";
// Ends with one line break; the comparisons add another for the blank line that follows the
// banner.
constexpr char kBanner[] = "QZ ORVALIS 7.41 CONSOLE APPLICATION - (C) 2026 The Orvalis developers\n";

// Spelled out here and not taken from print_short_usage, so a change in the printed text makes the
// comparisons fail.
std::string expected_short_usage() {
  const std::string p = kProgram;
  return "Usage:\n"
         "  " + p + " [-h|--help] [-q|--quiet] [-v|--verbose] [-V|--VERBOSE]\n"
         "      <infile> <outfile> [-s|--orv <orvfile>]\n"
         "  - infile must be a 16 bit uncompressed stereo .WAV or PCM file\n"
         "  - outfile will get the same format as infile\n"
         "Use " + p + " -h or " + p + " --help for detailed information.\n";
}

// The full usage as the program prints it, for comparing what a run printed.
std::string full_usage() {
  // Being the program's own output, this text can show that help was printed, but not that its
  // contents are right. The CommandLineUsage tests check those.
  Console text;
  print_usage(text.stream(), kProgram);
  return text.text();
}

// What one run returned, and all that it wrote to its error stream.
struct Parsed {
  ParseResult result;
  std::string messages;
};

// Calls the parser as main would, with kProgram as argument 0. The pointers refer to the strings
// in `arguments`, which outlive the call. No null pointer follows the last argument, so the parser
// must go by the count. With the default categories there is no preset to match.
Parsed parse(const std::vector<std::string>& arguments,
             const std::vector<PresetCategory>& categories = {}) {
  std::vector<const char*> argv{kProgram};
  for (const std::string& argument : arguments) argv.push_back(argument.c_str());
  Console err;
  Parsed parsed{parse_command_line(static_cast<int>(argv.size()), argv.data(), categories, err.stream()),
                {}};
  // Read after the parser has returned, when the stream holds the complete output.
  parsed.messages = err.text();
  return parsed;
}

// Labels a case in failure output. The brackets make empty arguments and leading blanks visible,
// as in "[ -21]".
std::string describe(const std::vector<std::string>& arguments) {
  std::string text;
  for (const std::string& argument : arguments) text += "[" + argument + "] ";
  return text;
}

// Whether `text` has `option` as a word of its own (not inside a longer option).
bool names_option(const std::string& text, const std::string& option) {
  // Goes on one character after a hit that fails, because the first hit may lie inside another
  // option: "-s" is also found in "--samplerate", where the '-' before it rules it out.
  for (std::size_t at = text.find(option); at != std::string::npos; at = text.find(option, at + 1)) {
    const char before = at == 0 ? ' ' : text[at - 1];
    const char after = at + option.size() < text.size() ? text[at + option.size()] : ' ';
    // The start and end of the text count as blanks, but a line break is not among the accepted
    // neighbours. For "--r128" the '-' that follows in "--r128-target" is refused.
    if (std::string(" [|").find(before) != std::string::npos && std::string(" :]|").find(after) != std::string::npos) {
      return true;
    }
  }
  return false;
}

// The full usage opens like the short one (the program's name in its second
// line), names every option the parser accepts, and states the limits the
// parser enforces.
TEST(CommandLineUsage, FullUsageDescribesWhatTheParserAccepts) {
  const std::string full = full_usage();
  const std::string brief = expected_short_usage();
  // The inner find gives the end of the first line and the outer one the end of the second, so
  // `opening` is both lines with their line breaks.
  const std::string opening = brief.substr(0, brief.find('\n', brief.find('\n') + 1) + 1);
  EXPECT_EQ(full.substr(0, opening.size()), opening);
  // This list is kept by hand and checks that accepted options are described;
  // EveryOptionTheHelpNamesIsAccepted checks the other direction.
  for (const char* option : {"-h", "--help", "-q", "--quiet", "--silent", "-v", "--verbose", "-V", "--VERBOSE", "-s",
                             "--orv", "-p", "--preset", "-x", "--export", "-X", "--EXPORT", "-r", "--samplerate",
                             "-1", "--r128", "--r128-target", "--r128-precision"}) {
    EXPECT_TRUE(names_option(full, option)) << option;
  }
  // The numbers must agree with the parser's range checks, which the CommandLineParse tests try at
  // their edges, such as 199 and 200 or 768000 and 768001 for the rate.
  for (const char* limit : {"Rates from 200 to 768000 are accepted.", "Levels from 1 to 70 are accepted.",
                            "Levels from -20 to 20 are accepted."}) {
    EXPECT_NE(full.find(limit), std::string::npos) << limit;
  }
  EXPECT_EQ(full.substr(full.size() - 2), "\n\n");

  Console printed;
  print_short_usage(printed.stream(), kProgram);
  EXPECT_EQ(printed.text(), brief);
}

// The options the full usage names: in the synopsis every token of a [...]
// group, in the descriptions what stands before a line's first ": " (so that
// levels like -20 in the texts and the other programs of the examples do not
// count).
std::vector<std::string> options_named_in_usage(const std::string& usage) {
  std::vector<std::string> options;
  // Splits at blanks, brackets, bars and colons, and keeps the tokens that start with '-'. The
  // blank added to the end flushes the last token. "[-q|--quiet]" gives -q and --quiet; a lone
  // "-", the name for stdin or stdout, is too short to count.
  const auto take = [&options](const std::string& part) {
    std::string token;
    for (const char ch : part + " ") {
      if (ch == ' ' || ch == '[' || ch == ']' || ch == '|' || ch == ':') {
        if (token.size() > 1 && token[0] == '-') options.push_back(token);
        token.clear();
      } else {
        token += ch;
      }
    }
  };
  std::size_t start = 0;
  while (start < usage.size()) {
    std::size_t end = usage.find('\n', start);
    // A last line without a line break runs to the end of the text; `start` then lies past the end
    // and the loop stops.
    if (end == std::string::npos) end = usage.size();
    const std::string line = usage.substr(start, end - start);
    start = end + 1;
    // The examples come last and also show commands of other programs, so reading ends here.
    if (line.rfind("Examples:", 0) == 0) break;
    if (line.find('[') != std::string::npos) {
      take(line);
    } else if (const std::size_t colon = line.find(": "); colon != std::string::npos) {
      // A description line without ": " names no option and is passed over.
      take(line.substr(0, colon));
    }
  }
  return options;
}

// Every option the help names is one the parser takes, spelled as it takes it:
// parsed with a valid value where it needs one, it is consumed without a
// message.
TEST(CommandLineUsage, EveryOptionTheHelpNamesIsAccepted) {
  // "fm/extreme" has to resolve to an entry here, or the preset options would fail for want of a
  // match.
  const std::vector<PresetCategory> categories = {{"FM Radio", {"FM Gentle", "FM Extreme"}}};
  // An option missing from this table is tried without a value. A new option that takes one must
  // be added here; otherwise it would swallow "out" and leave one file name.
  const std::vector<std::pair<std::string, std::string>> values = {
      {"-s", "set.orv"},          {"--orv", "set.orv"},          {"-x", "e.orv"},
      {"--export", "e.orv"},      {"-X", "e.orv"},               {"--EXPORT", "e.orv"},
      {"-r", "48000"},            {"--samplerate", "48000"},     {"--r128-target", "16"},
      {"--r128-true-peak", "1"},  {"--r128-precision", "0.5"},   {"-p", "fm/extreme"},
      {"--preset", "fm/extreme"}, {"--web-address", "127.0.0.1"},
  };
  const std::vector<std::string> named = options_named_in_usage(full_usage());
  // Guards the loop below, which would pass without checking a thing if no options were found in
  // the usage.
  ASSERT_GT(named.size(), 20u);
  EXPECT_NE(std::find(named.begin(), named.end(), "--r128-true-peak"), named.end());
  for (const std::string& option : named) {
    SCOPED_TRACE(option);
    // The option stands between the two file names, so a count of 2 at the end proves that it took
    // its own value and nothing more.
    std::vector<std::string> arguments = {"in", option};
    for (const auto& [name, value] : values) {
      if (name == option) arguments.push_back(value);
    }
    arguments.push_back("out");
    const Parsed parsed = parse(arguments, categories);
    // Help ends the parse with status 0, so the checks for an ordinary run do not apply.
    if (option == "-h" || option == "--help") {
      ASSERT_TRUE(parsed.result.exit_status.has_value());
      EXPECT_EQ(*parsed.result.exit_status, 0);
      continue;
    }
    EXPECT_FALSE(parsed.result.exit_status.has_value()) << parsed.messages;
    EXPECT_EQ(parsed.messages, "");
    EXPECT_EQ(parsed.result.options.file_name_count, 2);
  }
}

// Arguments are handled from left to right and help ends the parse at once: the unknown option and
// the third file name after it are never reported. In the opposite order, "--bogus" before "-h",
// the error wins, as the rejected cases below show. A "-q" before the help does not silence it.
TEST(CommandLineUsage, HelpPrintsBannerAndFullUsageAndEndsWithStatusZero) {
  for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{
           {"-h"}, {"--help"}, {"in.wav", "--help", "--bogus"}, {"-q", "-h", "a", "b", "c"}}) {
    SCOPED_TRACE(describe(arguments));
    const Parsed parsed = parse(arguments);
    ASSERT_TRUE(parsed.result.exit_status.has_value());
    EXPECT_EQ(*parsed.result.exit_status, 0);
    EXPECT_EQ(parsed.messages, std::string(kBanner) + "\n" + full_usage());
  }
}

// One argument list that the parser must refuse, without the program name, and the part of the
// output that is special to it.
struct RejectedCase {
  std::vector<std::string> arguments;
  std::string message;  // between the banner's blank line and the short usage
};

// For most options, a following argument that starts with '-' is no value, so "--orv -q" lacks its
// file name; a number for the true peak is the exception. The first error ends the parse. Missing
// file names are reported once the other arguments have passed. Text that is no number reads as 0,
// which is why "-r abc" shows 0.000000.
TEST(CommandLineParse, RejectedArgumentsPrintBannerMessageAndShortUsage) {
  // Expected for none or one file name. An export alone may do without both names, but not with
  // just one of them.
  const std::string missing_files =
      "Error: Missing file name(s)\n"
      "QZ Orvalis needs an input and an output file name. Use - for stdin or stdout.\n\n";
  const std::vector<RejectedCase> cases = {
      {{"in", "out", "-s", "-"}, "Error: -s: Missing ORV file name\n\n"},
      {{"in", "out", "-s"}, "Error: -s: Missing ORV file name\n\n"},
      {{"--orv", "-q", "in", "out"}, "Error: --orv: Missing ORV file name\n\n"},
      {{"in", "out", "-x"}, "Error: -x: Missing ORV output file name\n\n"},
      {{"--EXPORT", "-"}, "Error: --EXPORT: Missing ORV output file name\n\n"},
      {{"in", "out", "--samplerate"}, "Error: --samplerate: Missing sample rate value\n\n"},
      {{"-r", "199", "in", "out"},
       "Error: -r: Invalid sample rate value (199.000000).\n"
       "       Try values like 44100, 48000, 192000, ...\n\n"},
      {{"-r", "abc", "in", "out"},
       "Error: -r: Invalid sample rate value (0.000000).\n"
       "       Try values like 44100, 48000, 192000, ...\n\n"},
      {{"--r128-target"},
       "Error: --r128-target: Missing R128 target level (did you put a '-' before it? Remove it!)\n\n"},
      {{"--r128-target", "-23", "in", "out"},
       "Error: --r128-target: Missing R128 target level (did you put a '-' before it? Remove it!)\n\n"},
      // The target as stored, negated.
      {{"in", "out", "--r128-target", "0.5"},
       "Error: --r128-target: Invalid R128 target value (-0.500000).\n"
       "       Try values like 23 (leave out the -!)\n\n"},
      // Only a number may begin with '-' here: an option or "-" is no level.
      {{"--r128-true-peak", "-q", "in", "out"},
       "Error: --r128-true-peak: Missing R128 True Peak level (did you put a '-' before it? Remove it!)\n\n"},
      {{"in", "out", "--r128-true-peak", "-"},
       "Error: --r128-true-peak: Missing R128 True Peak level (did you put a '-' before it? Remove it!)\n\n"},
      {{"in", "out", "--r128-precision"}, "Error: --r128-precision: Missing R128 precision level\n\n"},
      {{"in", "out", "--web-address"}, "Error: --web-address: Missing address\n\n"},
      {{"--web-address", "localhost", "in", "out"},
       "Error: --web-address: 'localhost' is no numeric IPv4 address (like 127.0.0.1)\n\n"},
      {{"in", "out", "--web-address", "127.0.0.256"},
       "Error: --web-address: '127.0.0.256' is no numeric IPv4 address (like 127.0.0.1)\n\n"},
      {{"--r128-truepeak", "1", "in", "out"}, "Error: Unknown option --r128-truepeak specified\n\n"},
      {{"in", "out", "--Help"}, "Error: Unknown option --Help specified\n\n"},
      {{"--bogus", "-h"}, "Error: Unknown option --bogus specified\n\n"},
      {{"-S", "x.orv", "in", "out"}, "Error: Unknown option -S specified\n\n"},
      {{"a", "-", "c.wav"},
       "Error: QZ Orvalis takes only 2 file names as arguments.\n"
       "Input file name:  a\n"
       "Output file name: -\n"
       "Don't know what to do with 3rd file name: c.wav\n\n"},
      {{}, missing_files},
      {{"in.wav"}, missing_files},
      {{"-q", "-v"}, missing_files},
      {{"-x", "e.orv", "in.wav"}, missing_files},
      // "-s" takes "in" as its value, so only one file name is left.
      {{"-s", "in", "out"}, missing_files},
  };
  for (const RejectedCase& c : cases) {
    SCOPED_TRACE(describe(c.arguments));
    const Parsed parsed = parse(c.arguments);
    ASSERT_TRUE(parsed.result.exit_status.has_value());
    EXPECT_EQ(*parsed.result.exit_status, 1);
    // Comparing the whole output also proves that exactly one message was printed.
    EXPECT_EQ(parsed.messages, std::string(kBanner) + "\n" + c.message + expected_short_usage());
  }
}

// The bytes of `text` that would reach a terminal raw: anything but printable
// ASCII and the line breaks of the messages themselves.
std::size_t raw_bytes(const std::string& text) {
  std::size_t raw = 0;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // Delete, 0x7F, lies just outside the range and is counted, as are tabs and carriage returns.
    if ((byte < 0x20 || byte > 0x7E) && c != '\n') ++raw;
  }
  return raw;
}

// Every text of the command line a message shows (an option that is none, a
// file name taken for one, the values of the options that show theirs, the
// program's own name) is escaped as file names are: an escape sequence, a
// delete, invalid UTF-8 or a value of 100 KB reaches the terminal only as
// \xNN, and is shown whole.
TEST(CommandLineParse, ArgumentTextsInMessagesAreEscaped) {
  // Holds an escape, a carriage return, a delete and 0xC3, which starts a two-byte UTF-8 character
  // that "(" cannot complete.
  const std::string hostile = "\x1b[2J\r\x7F\xC3(";
  // The four unprintable bytes become \xNN with capital hex digits; the printable characters
  // around them stay as they are.
  const std::string shown = "\\x1B[2J\\x0D\\x7F\\xC3(";
  // Each byte is shown as four characters, so the message carries 400000 of them and must not be
  // cut short.
  const std::string long_value(100000, '\xFF');
  std::string long_shown;
  for (std::size_t i = 0; i < long_value.size(); ++i) long_shown += "\\xFF";
  const std::vector<RejectedCase> cases = {
      {{"in", "out", "-" + hostile}, "Error: Unknown option -" + shown + " specified\n\n"},
      {{"--" + long_value, "in", "out"}, "Error: Unknown option --" + long_shown + " specified\n\n"},
      {{"--web-address", hostile, "in", "out"},
       "Error: --web-address: '" + shown + "' is no numeric IPv4 address (like 127.0.0.1)\n\n"},
      {{"--web-address", long_value, "in", "out"},
       "Error: --web-address: '" + long_shown + "' is no numeric IPv4 address (like 127.0.0.1)\n\n"},
      {{"--r128-true-peak", "99" + hostile, "in", "out"},
       "Error: --r128-true-peak: Invalid R128 True Peak value (99" + shown + ").\n"
       "       Try values like 1 (leave out the -!)\n\n"},
      {{"--r128-precision", "0" + hostile, "in", "out"},
       "Error: --r128-precision: Invalid R128 precision value (0" + shown + ").\n"
       "       Try values like 0.1 (above 0)\n\n"},
      // These show the number read, not the text.
      {{"--r128-target", "0" + hostile, "in", "out"},
       "Error: --r128-target: Invalid R128 target value (-0.000000).\n"
       "       Try values like 23 (leave out the -!)\n\n"},
      {{"-r", hostile, "in", "out"},
       "Error: -r: Invalid sample rate value (0.000000).\n"
       "       Try values like 44100, 48000, 192000, ...\n\n"},
  };
  for (const RejectedCase& c : cases) {
    // The label is escaped and cut to 200 characters as well, so a failing case does not flood the
    // test's own output with raw bytes.
    SCOPED_TRACE(printable_text(describe(c.arguments)).substr(0, 200));
    const Parsed parsed = parse(c.arguments);
    ASSERT_TRUE(parsed.result.exit_status.has_value());
    EXPECT_EQ(*parsed.result.exit_status, 1);
    EXPECT_EQ(parsed.messages, std::string(kBanner) + "\n" + c.message + expected_short_usage());
    // Checked apart from the comparison above, so that raw bytes in the expected text itself would
    // be noticed too.
    EXPECT_EQ(raw_bytes(parsed.messages), 0u);
  }

  // The program's name, in the short usage after an error and in the help.
  const std::string program = "orv" + hostile;
  // The unknown option leads to the short usage and "-h" to the full one; the synopsis line with
  // the program's name is in both.
  for (const char* option : {"--bogus", "-h"}) {
    SCOPED_TRACE(option);
    // Built by hand because parse() always passes kProgram as the program name.
    const char* const argv[] = {program.c_str(), option};
    Console err;
    parse_command_line(2, argv, {}, err.stream());
    EXPECT_NE(err.text().find("  orv" + shown + " [-h|--help]"), std::string::npos) << printable_text(err.text());
    EXPECT_EQ(raw_bytes(err.text()), 0u) << printable_text(err.text());
  }
}

// Without a name of its own (an empty argument list, or an empty first
// argument) the program is named "orvalis" in the usage texts.
TEST(CommandLineParse, AProgramWithoutANameIsCalledOrvalis) {
  // The unknown option makes the parser print the short usage, where the name shows.
  const char* const empty_name[] = {"", "--nonsense"};
  // With a count of 0 the first pointer is null, so the parser has to look at the count before it
  // reads a name. The missing file names then bring up the usage.
  const char* const no_name[] = {nullptr};
  const struct {
    const char* what;
    int argc;
    const char* const* argv;
  } cases[] = {{"an empty name", 2, empty_name}, {"no arguments at all", 0, no_name}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Console err;
    parse_command_line(c.argc, c.argv, {}, err.stream());
    EXPECT_NE(err.text().find("Use orvalis -h or orvalis --help for detailed information.\n"), std::string::npos)
        << err.text();
    EXPECT_NE(err.text().find("\n  orvalis [-h|--help]"), std::string::npos) << err.text();
  }
}

// Rates the engine cannot run at, and loudness values that are not numbers or lie
// far outside what a programme can have, are refused before anything runs: each
// of them used to hang the loudness meter or write a silent file with status 0.
TEST(CommandLineParse, RatesAndLoudnessValuesOutOfRangeAreRejected) {
  const std::string rate_hint = "       Try values like 44100, 48000, 192000, ...\n\n";
  const std::string target_hint = "       Try values like 23 (leave out the -!)\n\n";
  const std::string peak_hint = "       Try values like 1 (leave out the -!)\n\n";
  const std::string precision_hint = "       Try values like 0.1 (above 0)\n\n";
  // The rate and target messages print the number as stored in a float: 2147483647 is shown as
  // 2147483648, the nearest float, and the target with its sign turned, 70.5 as -70.500000. The
  // true peak and precision messages repeat the argument as typed, down to the leading blank of "
  // -21".
  const std::vector<RejectedCase> cases = {
      {{"-r", "768001", "in", "out"}, "Error: -r: Invalid sample rate value (768001.000000).\n" + rate_hint},
      {{"-1", "--samplerate", "2147483647", "in", "out"},
       "Error: --samplerate: Invalid sample rate value (2147483648.000000).\n" + rate_hint},
      {{"--r128-target", "70.5", "in", "out"}, "Error: --r128-target: Invalid R128 target value (-70.500000).\n" + target_hint},
      {{"--r128-target", "inf", "in", "out"}, "Error: --r128-target: Invalid R128 target value (-inf).\n" + target_hint},
      {{"--r128-target", "1e30", "in", "out"},
       "Error: --r128-target: Invalid R128 target value (-1000000015047466219876688855040.000000).\n" + target_hint},
      // Just outside both ends of the stated -20 to 20.
      {{"--r128-true-peak", "20.5", "in", "out"},
       "Error: --r128-true-peak: Invalid R128 True Peak value (20.5).\n" + peak_hint},
      {{"--r128-true-peak", "-20.5", "in", "out"},
       "Error: --r128-true-peak: Invalid R128 True Peak value (-20.5).\n" + peak_hint},
      {{"--r128-true-peak", " -21", "in", "out"},
       "Error: --r128-true-peak: Invalid R128 True Peak value ( -21).\n" + peak_hint},
      {{"--r128-true-peak", "nan", "in", "out"}, "Error: --r128-true-peak: Invalid R128 True Peak value (nan).\n" + peak_hint},
      {{"--r128-true-peak", "infinity", "in", "out"},
       "Error: --r128-true-peak: Invalid R128 True Peak value (infinity).\n" + peak_hint},
      {{"--r128-precision", "inf", "in", "out"}, "Error: --r128-precision: Invalid R128 precision value (inf).\n" + precision_hint},
  };
  for (const RejectedCase& c : cases) {
    SCOPED_TRACE(describe(c.arguments));
    const Parsed parsed = parse(c.arguments);
    ASSERT_TRUE(parsed.result.exit_status.has_value());
    EXPECT_EQ(*parsed.result.exit_status, 1);
    EXPECT_EQ(parsed.messages, std::string(kBanner) + "\n" + c.message + expected_short_usage());
  }
}

// Kept apart from the table because the sign with which a NaN is printed may vary; the check looks
// for the fixed part of the message.
TEST(CommandLineParse, TargetThatIsNotANumberIsRejected) {
  const Parsed parsed = parse({"--r128-target", "nan", "in", "out"});
  ASSERT_TRUE(parsed.result.exit_status.has_value());
  EXPECT_EQ(*parsed.result.exit_status, 1);
  EXPECT_NE(parsed.messages.find("Invalid R128 target value"), std::string::npos);
}

// An argument list that the parser must take, with a function that inspects the options it filled.
struct AcceptedCase {
  std::vector<std::string> arguments;
  std::function<void(const CommandLineOptions&)> check;
};

// Options may stand before, between or after the file names. Loudness levels are typed without
// their minus and stored negated: "16.5" becomes -16.5, and a true peak typed as "-20" becomes 20.
// A rate is read up to the first character that does not belong to a whole number, so "48000Hz"
// gives 48000 and " +96000.9" gives 96000.
TEST(CommandLineParse, AcceptedArgumentsFillTheOptionsSilently) {
  const std::vector<AcceptedCase> cases = {
      {{"--web-address", "0.0.0.0", "in.wav", "out.wav"},
       [](const CommandLineOptions& o) {
         EXPECT_EQ(o.web_address, "0.0.0.0");
         EXPECT_EQ(o.file_name_count, 2);
       }},
      {{"in.wav", "out.wav"}, [](const CommandLineOptions& o) { EXPECT_FALSE(o.web_address.has_value()); }},
      {{"in.wav", "out.wav"},
       [](const CommandLineOptions& o) {
         // From here on, the values that hold when nothing but two file names is given.
         EXPECT_EQ(o.input_name, "in.wav");
         EXPECT_EQ(o.output_name, "out.wav");
         EXPECT_EQ(o.file_name_count, 2);
         // An unset name differs from an empty one: `--orv ""` below sets the name to the empty
         // string.
         EXPECT_FALSE(o.settings_name.has_value());
         EXPECT_FALSE(o.export_name.has_value());
         EXPECT_FALSE(o.export_with_configuration);
         EXPECT_EQ(o.sample_rate_hz, 44100.0f);
         EXPECT_FALSE(o.r128_on);
         // The defaults are in stored form, with the minus that the user leaves out when typing a
         // level.
         EXPECT_EQ(o.r128_target_lufs, -23.0f);
         EXPECT_EQ(o.r128_true_peak_db, -1.0f);
         EXPECT_EQ(o.r128_precision_db, 0.1f);
         EXPECT_FALSE(o.listing);
         EXPECT_FALSE(o.verbose);
         EXPECT_FALSE(o.quiet);
         // -1 means that no preset was chosen, since 0 is a valid index.
         EXPECT_EQ(o.preset_category_index, -1);
         EXPECT_EQ(o.preset_entry_index, -1);
       }},
      {{"-", "-"},
       [](const CommandLineOptions& o) {
         EXPECT_EQ(o.input_name, "-");
         EXPECT_EQ(o.output_name, "-");
       }},
      {{"-r", "200", "a", "b"}, [](const CommandLineOptions& o) { EXPECT_EQ(o.sample_rate_hz, 200.0f); }},
      {{"-r", "768000", "a", "b"}, [](const CommandLineOptions& o) { EXPECT_EQ(o.sample_rate_hz, 768000.0f); }},
      {{"--r128-target", "70", "--r128-true-peak", "20", "a", "b"},
       [](const CommandLineOptions& o) {
         EXPECT_EQ(o.r128_target_lufs, -70.0f);
         EXPECT_EQ(o.r128_true_peak_db, -20.0f);
       }},
      // Both ends of the stated -20 to 20, a negative level typed with its '-'.
      {{"--r128-true-peak", "-20", "a", "b"}, [](const CommandLineOptions& o) { EXPECT_EQ(o.r128_true_peak_db, 20.0f); }},
      {{"a", "b", "--r128-true-peak", "-.5", "-1"},
       [](const CommandLineOptions& o) {
         EXPECT_EQ(o.r128_true_peak_db, 0.5f);
         // The first argument after the option was taken as its level, so this "-1" is the R128
         // switch.
         EXPECT_TRUE(o.r128_on);
       }},
      // "-1" right after the option is the level -1, not the R128 switch.
      {{"--r128-true-peak", "-1", "a", "b"},
       [](const CommandLineOptions& o) {
         EXPECT_EQ(o.r128_true_peak_db, 1.0f);
         EXPECT_FALSE(o.r128_on);
         EXPECT_EQ(o.file_name_count, 2);
       }},
      // A leading blank lets a negative true peak through as typed.
      {{"--r128-true-peak", " -20", "a", "b"}, [](const CommandLineOptions& o) { EXPECT_EQ(o.r128_true_peak_db, 20.0f); }},
      {{"a", "--samplerate", "48000Hz", "b"},
       [](const CommandLineOptions& o) {
         EXPECT_EQ(o.sample_rate_hz, 48000.0f);
         EXPECT_EQ(o.output_name, "b");
       }},
      {{"-r", " +96000.9", "a", "b"}, [](const CommandLineOptions& o) { EXPECT_EQ(o.sample_rate_hz, 96000.0f); }},
      {{"--r128-target", "1", "a", "b"}, [](const CommandLineOptions& o) { EXPECT_EQ(o.r128_target_lufs, -1.0f); }},
      {{"--r128-target", "16.5", "--r128-true-peak", "2.5", "--r128-precision", "0.25", "-1", "a", "b"},
       [](const CommandLineOptions& o) {
         EXPECT_TRUE(o.r128_on);
         EXPECT_EQ(o.r128_target_lufs, -16.5f);
         EXPECT_EQ(o.r128_true_peak_db, -2.5f);
         EXPECT_EQ(o.r128_precision_db, 0.25f);
       }},
      // No range check on the true peak.
      {{"--r128-true-peak", "x", "--r128-precision", "0.5", "--r128", "a", "b"},
       [](const CommandLineOptions& o) {
         EXPECT_TRUE(o.r128_on);
         EXPECT_EQ(o.r128_true_peak_db, 0.0f);
         EXPECT_EQ(o.r128_precision_db, 0.5f);
       }},
      {{"-s", "my.orv", "in", "out"},
       [](const CommandLineOptions& o) {
         // "my.orv" goes to the option and does not count as a file name.
         EXPECT_EQ(o.settings_name, "my.orv");
         EXPECT_EQ(o.input_name, "in");
         EXPECT_EQ(o.output_name, "out");
       }},
      {{"in", "out", "--orv", ""},
       [](const CommandLineOptions& o) {
         // Must hold before the value is read in the next check. An empty argument counts as a
         // value, unlike "-" or the end of the list.
         ASSERT_TRUE(o.settings_name.has_value());
         EXPECT_EQ(*o.settings_name, "");
       }},
      {{"-s", "first.orv", "in", "-s", "second.orv", "out"},
       [](const CommandLineOptions& o) { EXPECT_EQ(o.settings_name, "second.orv"); }},
      {{"-x", "e.orv"},
       [](const CommandLineOptions& o) {
         // An export can run without input and output, so no file name is demanded here.
         EXPECT_EQ(o.file_name_count, 0);
         EXPECT_EQ(o.export_name, "e.orv");
         EXPECT_FALSE(o.export_with_configuration);
       }},
      {{"--export", "e.orv", "a", "b"},
       [](const CommandLineOptions& o) {
         EXPECT_EQ(o.export_name, "e.orv");
         EXPECT_FALSE(o.export_with_configuration);
       }},
      {{"-X", "e.orv"}, [](const CommandLineOptions& o) { EXPECT_TRUE(o.export_with_configuration); }},
      {{"--EXPORT", "e.orv"}, [](const CommandLineOptions& o) { EXPECT_TRUE(o.export_with_configuration); }},
      {{"in", "-v", "out"},
       [](const CommandLineOptions& o) {
         // -v turns on the listing alone, while -V turns on both the listing and the verbose flag.
         EXPECT_TRUE(o.listing);
         EXPECT_FALSE(o.verbose);
       }},
      {{"--VERBOSE", "in", "out"},
       [](const CommandLineOptions& o) {
         EXPECT_TRUE(o.listing);
         EXPECT_TRUE(o.verbose);
       }},
      {{"-V", "--verbose", "a", "b"},
       [](const CommandLineOptions& o) {
         // The later --verbose does not take back what -V has set, so the order of the two makes
         // no difference.
         EXPECT_TRUE(o.listing);
         EXPECT_TRUE(o.verbose);
       }},
      {{"a", "b", "-q"}, [](const CommandLineOptions& o) { EXPECT_TRUE(o.quiet); }},
      {{"--quiet", "a", "b"}, [](const CommandLineOptions& o) { EXPECT_TRUE(o.quiet); }},
      {{"a", "--silent", "b"}, [](const CommandLineOptions& o) { EXPECT_TRUE(o.quiet); }},
  };
  for (const AcceptedCase& c : cases) {
    SCOPED_TRACE(describe(c.arguments));
    const Parsed parsed = parse(c.arguments);
    // Stops before `check` runs, as the options of a refused command line say nothing about this
    // case.
    ASSERT_FALSE(parsed.result.exit_status.has_value()) << parsed.messages;
    EXPECT_EQ(parsed.messages, "");
    c.check(parsed.result.options);
  }
}

// Entry indexes count the strings as they stand, including "@Classic" and the empty one, so "FM
// Extreme" has index 3 and not 1.
const std::vector<PresetCategory> kTwoCategories = {
    {"FM Radio Stations (EU, 50 us)", {"@Classic", "FM Gentle", "", "FM Extreme"}},
    {"Internet Streams", {"Talk", "Pop"}},
};

// The value is a category and an entry joined by a slash, both of which may be shortened and typed
// in either case. "fm" finds the first category and "extreme" its entry 3. The value is used up,
// so "in" and "out" remain as the file names.
TEST(CommandLineParse, PresetValueIsResolvedAndConsumed) {
  for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{
           {"-p", "fm/extreme", "in", "out"}, {"in", "--preset", "FM/EXTREME", "out"}}) {
    SCOPED_TRACE(describe(arguments));
    const Parsed parsed = parse(arguments, kTwoCategories);
    ASSERT_FALSE(parsed.result.exit_status.has_value()) << parsed.messages;
    EXPECT_EQ(parsed.messages, "");
    EXPECT_EQ(parsed.result.options.preset_category_index, 0);
    EXPECT_EQ(parsed.result.options.preset_entry_index, 3);
    EXPECT_EQ(parsed.result.options.input_name, "in");
    EXPECT_EQ(parsed.result.options.output_name, "out");
  }

  // A value that matches nothing ends the parse, as a settings file that cannot
  // be read ends the run.
  const Parsed unmatched = parse({"-p", "zz/basic", "in", "out"}, kTwoCategories);
  ASSERT_TRUE(unmatched.result.exit_status.has_value());
  EXPECT_EQ(*unmatched.result.exit_status, 1);
  EXPECT_NE(unmatched.messages.find("Error: -p zz/basic matches no preset; orvalis -p lists"), std::string::npos)
      << unmatched.messages;
}

// "-q" is not taken as a preset name, so the option counts as having no value and the categories
// are listed. The run still ends with status 1, even though two file names were given.
TEST(CommandLineParse, PresetWithoutValueListsCategoriesEvenWhenTheNextArgumentIsAnOption) {
  const Parsed parsed = parse({"in", "out", "-p", "-q"}, kTwoCategories);
  ASSERT_TRUE(parsed.result.exit_status.has_value());
  EXPECT_EQ(*parsed.result.exit_status, 1);
  // rfind with position 0 can match at the start of the text alone, so this tests how the output
  // begins and leaves the listing itself open.
  EXPECT_EQ(parsed.messages.rfind(std::string(kBanner) + "\n-p: No preset name specified", 0), 0u)
      << parsed.messages;
}

// parse() passes no categories here. The listing keeps its heading and closing hint with nothing
// in between, and the preset named in the hint is fixed text, printed although the catalogue is
// empty.
TEST(CommandLineParse, EmptyCatalogueListsNothingAndMatchesNothing) {
  const Parsed listing = parse({"--preset"});
  ASSERT_TRUE(listing.result.exit_status.has_value());
  EXPECT_EQ(*listing.result.exit_status, 1);
  EXPECT_EQ(listing.messages,
            std::string(kBanner) +
                "\n"
                "--preset: No preset name specified, listing all preset categories.\n"
                "\n"
                "\n"
                "To select a preset, specify the category name and the preset name, separated\n"
                "by a / . Preset names may be abbreviated, but must be unambiguous.\n"
                "For example -p 75/Extreme resolves to preset\n"
                "FM RADIO STATIONS - US (75 us)/Dario Venteschi - Extreme Night FM (US, Stereo)\n");

  // Nothing to resolve against: every value matches no preset.
  for (const char* value : {"fm/extreme", "zzz/a"}) {
    SCOPED_TRACE(value);
    // "fm/extreme" resolves with kTwoCategories, so its failure here comes from the empty
    // catalogue and not from the way it is written.
    const Parsed parsed = parse({"in", "out", "-p", value});
    ASSERT_TRUE(parsed.result.exit_status.has_value());
    EXPECT_EQ(*parsed.result.exit_status, 1);
    EXPECT_NE(parsed.messages.find(std::string("Error: -p ") + value + " matches no preset"), std::string::npos)
        << parsed.messages;
  }
}

}  // namespace
}  // namespace orvalis
