// The console program's command line: options, the parse, usage texts, banner.
//
// The parse never exits the process: it writes every message to the stream it is
// given and returns either the options to run with or the exit status to end with,
// so that main() alone decides to leave and tests can run it in-process.
// Main thread only, at start; nothing here touches the audio path.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "presets/preset_catalogue.h"

namespace orvalis {

struct CommandLineOptions {
  std::optional<std::string> input_name;   // "-" is standard input
  std::optional<std::string> output_name;  // "-" is standard output
  int file_name_count = 0;
  // Absent: the default settings file is used. Present but empty: the defaults.
  std::optional<std::string> settings_name;
  std::optional<std::string> export_name;
  bool export_with_configuration = false;  // "-X"/"--EXPORT"; changes only the message
  float sample_rate_hz = 44100.0f;  // 200 to 768000: the parse refuses anything else
  bool r128_on = false;
  float r128_target_lufs = -23.0f;   // stored negated: "--r128-target 23" gives -23; -70 to -1
  float r128_true_peak_db = -1.0f;   // stored negated; -20 to 20
  float r128_precision_db = 0.1f;    // above 0 and finite: the parse refuses anything else
  // The R128 value options given ("--r128-target", ...), each once, in the
  // order first given: they act only with -1.
  std::vector<std::string> r128_value_options;
  bool listing = false;  // "-v" and "-V"
  bool verbose = false;  // "-V" only
  bool quiet = false;
  int preset_category_index = -1;
  int preset_entry_index = -1;
  // The address the web interface binds; absent: the loopback address.
  std::optional<std::string> web_address;
};

struct ParseResult {
  // Set when the program must end now with this status (errors, help, "-p"
  // listings); `options` is then incomplete and must not be used.
  std::optional<int> exit_status;
  CommandLineOptions options;
};

// The rates -r accepts. The engine decimates by at most 4, so 768 kHz is
// processed at 192 kHz inside; beyond that its filters and the loudness
// meter's rate arithmetic are untried.
inline constexpr float kLowestSampleRateHz = 200.0f;
inline constexpr float kHighestSampleRateHz = 768000.0f;

// The program's name as the usage texts show it: argv[0], or "orvalis" when the
// argument list is empty or its first entry is.
const char* program_name(int argc, const char* const* argv);

// Parses argv[1..argc-1] in order; a "-p" value is resolved against `categories`.
// Messages go to `err`.
ParseResult parse_command_line(int argc, const char* const* argv,
                               const std::vector<PresetCategory>& categories, std::FILE* err);

// The banner line that starts every error report and the normal run.
void print_banner(std::FILE* err);
void print_usage(std::FILE* err, const char* program);
void print_short_usage(std::FILE* err, const char* program);

}  // namespace orvalis
