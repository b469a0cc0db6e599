// Loads a settings file into the registry and copies the registry into the
// engine's settings.
//
// The reader falls back to "<name>.bak" when the file itself cannot be opened
// (an export interrupted between its two renames leaves the settings there),
// converts the settings of older files, and reports nothing but a file that
// cannot be opened (its name escaped, as messages show text from outside).
// With the verbose flag it lists every value it applied.
//
// Main thread at start, before any audio runs; nothing is locked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "params/parameter_registry.h"
#include "records/engine_settings.h"

namespace orvalis {

// Settings files are a few kilobytes; a larger file is refused as no settings
// file (a recording or a log named by mistake) instead of being held in memory.
inline constexpr std::size_t kMaxSettingsFileBytes = std::size_t{8} << 20;

// A value the file set that the rules between the settings (a post gain above
// 0 dB turns the 0 dB limit off, ...) changed once everything was loaded.
struct ValueChangedByRules {
  std::string section;
  std::string name;        // the setting's name in the file
  std::string file_text;   // as the file gives it
  std::string value_text;  // the value in force, as a file would hold it
};

// Why a value's text in the file was not read as written. The reader keeps
// each class's lenient reading, which stored files rely on; the caller says
// which value it gave.
enum class ValueTextIssue : std::uint8_t {
  // A float, an integer or a curve point whose text is no decimal number
  // (for an integer, whose reader stops there, none with a point or an
  // exponent): nothing that reads as one, or more than blanks after it
  // ("abc", "1,5", "0x10", "inf"). The leading number is read, 0 when there
  // is none; a value that is not finite leaves the setting as it was.
  not_a_number,
  // A switch whose text is no decimal integer of 0 or 1 ("yes", "TRUE", "on",
  // a quoted 1, "2"): its leading integer is read, 0 when there is none, and
  // any other than 0 switches it on.
  not_a_switch_value,
  // A decimal number beyond single precision's range ("1e39", "-1e60"). A
  // float reads as the float limit of its sign, so that it sounds as the
  // slider's end as every far value within the range does; a curve point
  // keeps its value, as it does for any value that is not finite.
  beyond_float_range,
  // A choice without a custom entry whose text is no row's settings text
  // ("75 ", "75us" for "75"): the selection stays as it was.
  names_no_choice,
};

// A value the file sets whose text was not read as written.
struct ValueNotReadAsWritten {
  std::string section;
  std::string name;        // the setting's name in the file
  std::string file_text;   // as the file gives it, every byte
  // The value in force once the reading's every rule has run (an older
  // file's sign rule among them), as a file would hold it.
  std::string value_text;
  ValueTextIssue issue = ValueTextIssue::not_a_number;
};

// What one read found, for a caller that must tell a settings file from other
// text (a recording or a log named by mistake).
struct SettingsFileReport {
  bool read = false;         // the file or its ".bak" was read
  std::string read_name;     // which of the two, when read
  // Nothing but blanks, tabs and line ends: an "all defaults" file.
  bool blank = false;
  // The section lines naming a section of the registry, and the values under
  // such a section whose name is one of that section's settings; each
  // distinct name counted once. 0 for text that is no settings file.
  int recognised = 0;
  // In registration order, one per setting.
  std::vector<ValueChangedByRules> changed_by_rules;
  // In registration order; only values the file itself sets.
  std::vector<ValueNotReadAsWritten> not_read_as_written;
};

// Reads the file into the registry: StEnable on first; then parse, the
// conversions before applying, every persisted value set again (from the file,
// or from its own text when the file lacks it), the conversions after, the
// derived-level flag, the default crossovers and the state update with its
// rules; with the verbose flag, every value then in force is listed (not the
// text read, which a rule may have changed). 1 when a file (or its ".bak")
// was read, 0 when the name is empty (silently) or nothing was read. Only
// regular files are read, opened without waiting: a FIFO, a device or a folder
// counts as a file that cannot be opened, so its ".bak" is tried; when neither
// opens, "Error: Could not open ORV file '<name>'" goes to `err`, the name
// escaped by printable_text. A file larger than kMaxSettingsFileBytes is not
// read and said so, naming that file, escaped too.
// `report`, when given, says what was found.
int read_settings_file(ParameterRegistry& registry, const std::string& name, EngineSettings& settings,
                       bool verbose, std::FILE* err, SettingsFileReport* report = nullptr);

// read_settings_file, then the registry copied into the engine's settings
// whatever it returned.
int load_settings_file(EngineSettings& settings, ParameterRegistry& registry, const std::string& name,
                       bool verbose, std::FILE* err, SettingsFileReport* report = nullptr);

}  // namespace orvalis
