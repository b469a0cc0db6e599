// Exports the registry's persisted values into a settings file.
//
// The text is built in memory, written to "<name>.NEW", and only then does it
// replace the file: the old file becomes "<name>.bak", the new copy takes the
// name, and the backup is removed. The named file is never opened for writing,
// so a failed export never damages it; should the process stop between the two
// renames, the reader's ".bak" fallback still finds the previous settings.
//
// Main thread, before any audio runs; touches only the registry and the files.
#pragma once

#include <string>

#include "params/parameter_registry.h"
#include "settings/settings_file_data.h"

namespace orvalis {

// The number of StEnable, the stereo section's master switch, which files
// written here always hold on.
inline constexpr int kStereoEnableNumber = 14;

// How an export ended. Every failure leaves the named file as it was (or
// restores it) and removes the new copy again.
enum class ReplaceOutcome {
  replaced,
  new_copy_not_opened,    // missing folder, no permission
  new_copy_not_written,   // short write or failed close (full disk)
  target_not_a_file,      // a directory or other non-file has the name
  old_file_not_moved,     // renaming the old file to ".bak" failed
  new_copy_not_renamed,   // the final rename failed; the old file is put back
};

// Every persisted value of the settings range as (section, name) -> text; a
// curve's further points are appended to its first point's slot as extra
// lines, in point order. CR and LF inside a value become blanks, so no value
// can add lines of its own.
SettingsFileData collect_settings_values(ParameterRegistry& registry);

// Writes `text` to `name` through the ".NEW" and ".bak" companions.
ReplaceOutcome replace_settings_file(const std::string& name, const std::string& text);

// Sets StEnable on (registry only), collects, formats and replaces. True when
// the file now holds the registry's settings. The configuration flag of "-X"
// changes nothing: both forms write every persisted entry.
bool save_settings_file(ParameterRegistry& registry, const std::string& name, bool with_configuration);

}  // namespace orvalis
