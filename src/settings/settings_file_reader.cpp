#include "settings/settings_file_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <optional>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "core/printable_text.h"
#include "params/entry_cast.h"
#include "params/number_text.h"
#include "settings/legacy_conversions.h"
#include "settings/settings_file_data.h"

namespace orvalis {
namespace {

enum class FileRead { read, not_opened, too_large };

// Reads the whole of `name` into `text` when it is a regular file of at most
// kMaxSettingsFileBytes. The open never waits (a FIFO without a writer would
// block the start for ever), and anything but a regular file (a FIFO, an
// endless device, a folder) counts as a file that cannot be opened. A read
// error ends the reading as the end of the file would.
FileRead read_regular_file(const std::string& name, std::string& text) {
  const int fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return FileRead::not_opened;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return FileRead::not_opened;
  }
  if (info.st_size > static_cast<off_t>(kMaxSettingsFileBytes)) {
    ::close(fd);
    return FileRead::too_large;
  }
  // One byte beyond the limit tells a file that grew while it was read.
  text.resize(static_cast<std::size_t>(info.st_size) + 1);
  std::size_t filled = 0;
  for (;;) {
    if (filled == text.size()) {
      if (filled > kMaxSettingsFileBytes) break;
      text.resize(std::min(2 * text.size(), kMaxSettingsFileBytes + 1));
    }
    const ssize_t got = ::read(fd, text.data() + filled, text.size() - filled);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    filled += static_cast<std::size_t>(got);
  }
  ::close(fd);
  text.resize(filled);
  return filled > kMaxSettingsFileBytes ? FileRead::too_large : FileRead::read;
}

// The file, else its ".bak" companion (an export interrupted between its two
// renames left the settings there). Prints why nothing was read; `read_name`
// becomes the name of the file read.
bool read_settings_file_with_backup(const std::string& name, std::string& text, std::string& read_name,
                                    std::FILE* err) {
  read_name = name;
  FileRead result = read_regular_file(read_name, text);
  if (result == FileRead::not_opened) {
    read_name = name + ".bak";
    result = read_regular_file(read_name, text);
  }
  switch (result) {
    case FileRead::read:
      return true;
    case FileRead::not_opened:
      std::fprintf(err, "Error: Could not open ORV file '%s'\n\n", printable_text(name).c_str());
      return false;
    case FileRead::too_large:
      std::fprintf(err, "Error: ORV file '%s' is larger than %zu MiB; it was not read\n\n",
                   printable_text(read_name).c_str(), kMaxSettingsFileBytes >> 20);
      return false;
  }
  return false;
}

bool is_blank_byte(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// One decimal number with nothing but blanks around it: an optional sign,
// digits with an optional point (at least one digit: "5." and ".5" count), an
// optional exponent with digits; for an integer setting or a switch, whose
// reader stops at a point or an exponent ("1e3" reads as 1), the sign and
// digits alone.
// What the float reader takes beyond that is not: "inf" and "nan" leave the
// setting as it was, and hexadecimal reads as a number only in a float
// setting; no file written here holds any of them.
bool is_decimal_number_text(std::string_view text, bool integer) {
  std::size_t i = 0;
  const auto skip_digits = [&] {
    const std::size_t start = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    return i - start;
  };
  while (i < text.size() && is_blank_byte(text[i])) ++i;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  std::size_t digits = skip_digits();
  if (integer) {
    while (i < text.size() && is_blank_byte(text[i])) ++i;
    return digits != 0 && i == text.size();
  }
  if (i < text.size() && text[i] == '.') {
    ++i;
    digits += skip_digits();
  }
  if (digits == 0) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    if (skip_digits() == 0) return false;
  }
  while (i < text.size() && is_blank_byte(text[i])) ++i;
  return i == text.size();
}

// Why the file's text for an element of `entry` is not read as written;
// nullopt when it is. A switch reads its leading integer, so a decimal integer
// of 0 or 1 is read as written (an export writes "0" and "1"); a float or a
// curve point reads any decimal number within single precision's range. A
// choice reads the row whose settings text is exactly the text, or keeps the
// text as its custom entry where it has one; texts take any text as it is.
std::optional<ValueTextIssue> text_issue(const Parameter& entry, std::string_view text) {
  switch (entry.value_class()) {
    case ValueClass::choice: {
      const ChoiceParameter* choice = entry_cast<const ChoiceParameter>(&entry);
      if (choice == nullptr || choice->allows_custom() || choice->row_named(text) >= 0) return std::nullopt;
      return ValueTextIssue::names_no_choice;
    }
    case ValueClass::boolean: {
      if (!is_decimal_number_text(text, true)) return ValueTextIssue::not_a_switch_value;
      const std::int32_t value = parse_leading_int(text);
      if (value == 0 || value == 1) return std::nullopt;
      return ValueTextIssue::not_a_switch_value;
    }
    case ValueClass::integer:
      if (is_decimal_number_text(text, true)) return std::nullopt;
      return ValueTextIssue::not_a_number;
    case ValueClass::floating:
    case ValueClass::curve:
      if (!is_decimal_number_text(text, false)) return ValueTextIssue::not_a_number;
      if (parse_finite_float(text)) return std::nullopt;
      return ValueTextIssue::beyond_float_range;
    default:
      return std::nullopt;
  }
}

// A float setting's decimal number beyond single precision's range reads as
// the float limit of its sign: the value reader refuses it (the other roads
// keep that), which would leave the previous value, so that "1e39" sounded as
// the default while "1e38" sounds as the slider's end.
void read_as_float_limit(Parameter& entry, std::string_view text) {
  FloatParameter* number = entry_cast<FloatParameter>(&entry);
  if (number == nullptr) return;
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  const float limit = std::numeric_limits<float>::max();
  number->set_value(first != std::string_view::npos && text[first] == '-' ? -limit : limit);
}

// A value whose text in the file was not read as written, kept until every
// rule of the reading has run, so that the report names the value in force.
struct TextNotReadAsWritten {
  int index;
  int element;
  std::string file_text;
  ValueTextIssue issue;
};

// Sets every persisted element of the settings range from the file, or from
// its own current text when the file lacks it, so that every value passes
// through the same parse. Returns the values whose text in the file is not
// read as written.
std::vector<TextNotReadAsWritten> apply_settings_values(ParameterRegistry& registry, const SettingsFileData& data) {
  std::vector<TextNotReadAsWritten> not_read_as_written;
  const SettingsRange range = registry.settings_range();
  std::string current;
  for (int index = range.first; index < range.first + range.count; ++index) {
    Parameter& entry = registry.entry(index);
    if (!entry.persisted) continue;
    const int count = entry.value_count();
    for (int j = 0; j < count; ++j) {
      const char* text = entry.value_to_text(j);
      if (!text) continue;
      // The current text is copied before the name is asked for: both may
      // share the entry's scratch texts.
      current.assign(text);
      const std::string* found = data.find(entry.section(), entry.settings_name(j));
      entry.set_from_text(j, found != nullptr ? *found : current);
      if (found == nullptr) continue;
      const std::optional<ValueTextIssue> issue = text_issue(entry, *found);
      if (!issue) continue;
      if (*issue == ValueTextIssue::beyond_float_range) read_as_float_limit(entry, *found);
      not_read_as_written.push_back(TextNotReadAsWritten{index, j, *found, *issue});
    }
  }
  return not_read_as_written;
}

// The report of the values not read as written, each with the value now in
// force.
std::vector<ValueNotReadAsWritten> report_not_read_as_written(ParameterRegistry& registry,
                                                              const std::vector<TextNotReadAsWritten>& texts) {
  std::vector<ValueNotReadAsWritten> report;
  report.reserve(texts.size());
  for (const TextNotReadAsWritten& text : texts) {
    Parameter& entry = registry.entry(text.index);
    ValueNotReadAsWritten value;
    value.section = std::string(entry.section());
    // Copied before the value is asked for: both may share a scratch text.
    value.name = entry.settings_name(text.element);
    value.file_text = text.file_text;
    const char* now = entry.value_to_text(text.element);
    value.value_text = now != nullptr ? now : "";
    value.issue = text.issue;
    report.push_back(std::move(value));
  }
  return report;
}

// Lists every persisted element as it now stands.
void list_settings_values(ParameterRegistry& registry, std::FILE* err) {
  const SettingsRange range = registry.settings_range();
  for (int index = range.first; index < range.first + range.count; ++index) {
    Parameter& entry = registry.entry(index);
    if (!entry.persisted) continue;
    const int count = entry.value_count();
    for (int j = 0; j < count; ++j) {
      if (!entry.value_to_text(j)) continue;
      if (j == 0) {
        std::fprintf(err, "%.*s:%s = ", static_cast<int>(entry.section().size()), entry.section().data(),
                     entry.settings_name(0));
      }
      // A text from the file may hold control bytes (an escape sequence in
      // an RDS text): the listing shows them escaped.
      const char* now = entry.value_to_text(j);
      std::fputs(printable_unquoted_text(now ? now : "").c_str(), err);
      std::fputs(j + 1 == count ? "\n" : "  ", err);
    }
  }
}

// A value the file set, as the registry held it once loaded and converted.
struct FileValue {
  int index;
  int element;
  std::string loaded_text;
};

std::vector<FileValue> values_set_by_file(ParameterRegistry& registry, const SettingsFileData& data) {
  std::vector<FileValue> values;
  const SettingsRange range = registry.settings_range();
  for (int index = range.first; index < range.first + range.count; ++index) {
    Parameter& entry = registry.entry(index);
    if (!entry.persisted) continue;
    for (int j = 0; j < entry.value_count(); ++j) {
      const char* name = entry.settings_name(j);
      if (name == nullptr || data.find(entry.section(), name) == nullptr) continue;
      const char* text = entry.value_to_text(j);
      if (text != nullptr) values.push_back(FileValue{index, j, text});
    }
  }
  return values;
}

// The values the file set that now stand otherwise.
std::vector<ValueChangedByRules> values_changed_since(ParameterRegistry& registry, const SettingsFileData& data,
                                                      const std::vector<FileValue>& loaded) {
  std::vector<ValueChangedByRules> changed;
  for (const FileValue& value : loaded) {
    Parameter& entry = registry.entry(value.index);
    const char* now = entry.value_to_text(value.element);
    if (now == nullptr || value.loaded_text == now) continue;
    ValueChangedByRules change;
    change.value_text = now;
    change.section = std::string(entry.section());
    change.name = entry.settings_name(value.element);
    change.file_text = *data.find(change.section, change.name);
    changed.push_back(std::move(change));
  }
  return changed;
}

bool is_blank_text(std::string_view text) {
  return without_byte_order_mark(text).find_first_not_of(" \t\r\n") == std::string_view::npos;
}

// How many of the file's section lines and values the registry knows (see
// SettingsFileReport::recognised). Only persisted entries count: the reader
// ignores the others.
int count_recognised(ParameterRegistry& registry, const SettingsFileData& data) {
  std::set<std::string_view> known_sections;
  int recognised = 0;
  const SettingsRange range = registry.settings_range();
  for (int index = range.first; index < range.first + range.count; ++index) {
    Parameter& entry = registry.entry(index);
    if (!entry.persisted || entry.section().empty()) continue;
    known_sections.insert(entry.section());
    for (int j = 0; j < entry.value_count(); ++j) {
      const char* name = entry.settings_name(j);
      if (name != nullptr && data.find(entry.section(), name) != nullptr) ++recognised;
    }
  }
  for (const std::string& section : data.section_lines()) {
    if (known_sections.count(section) != 0) ++recognised;
  }
  return recognised;
}

}  // namespace

int read_settings_file(ParameterRegistry& registry, const std::string& name, EngineSettings& settings,
                       bool verbose, std::FILE* err, SettingsFileReport* report) {
  convert_legacy_stereo_enable_before(registry, settings);
  if (name.empty()) return 0;

  std::string text;
  std::string read_name;
  if (!read_settings_file_with_backup(name, text, read_name, err)) return 0;
  SettingsFileData data;
  parse_settings_text(text, data);
  if (report != nullptr) {
    report->read = true;
    report->read_name = read_name;
    report->blank = is_blank_text(text);
    report->recognised = count_recognised(registry, data);
  }
  text = std::string();

  convert_legacy_equalize_before_multiband(registry, data);
  convert_legacy_agc_band_switches(registry, data);
  const std::vector<TextNotReadAsWritten> not_read_as_written = apply_settings_values(registry, data);
  convert_legacy_extra_loudness(registry, data);
  convert_legacy_subtract_sign(registry);
  convert_legacy_stereo_enable_after(registry, settings);
  const std::vector<FileValue> loaded = values_set_by_file(registry, data);

  // The next copy to the engine recomputes the derived level for the values
  // just loaded; the crossover defaults follow the loaded band counts without
  // changing any current value.
  registry.derived_level_pending = true;
  registry.set_all_default_crossovers(false);
  // Which entries are enabled or shown follows the loaded switches; the rules
  // that run with it may change a value the file set.
  registry.update_states();
  if (report != nullptr) {
    report->changed_by_rules = values_changed_since(registry, data, loaded);
    report->not_read_as_written = report_not_read_as_written(registry, not_read_as_written);
  }
  if (verbose) list_settings_values(registry, err);
  return 1;
}

int load_settings_file(EngineSettings& settings, ParameterRegistry& registry, const std::string& name,
                       bool verbose, std::FILE* err, SettingsFileReport* report) {
  const int result = read_settings_file(registry, name, settings, verbose, err, report);
  registry.sync_to_engine(settings);
  return result;
}

}  // namespace orvalis
