#include "settings/settings_file_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <algorithm>
#include <cstring>

#include "params/bool_parameter.h"
#include "params/entry_cast.h"

namespace orvalis {
namespace {

// Names of a curve's points are compared over this many characters, the
// length of the registry's fixed texts without their terminator.
constexpr std::size_t kNameCompareLength = 127;

// A value text as one line: a CR or LF would start a line of its own (an
// injected section or value), so each becomes a blank. Texts without them,
// every value the registry's own classes produce, pass unchanged.
void append_single_line(std::string& out, const char* text) {
  const std::size_t start = out.size();
  out += text;
  for (std::size_t i = start; i < out.size(); ++i) {
    if (out[i] == '\r' || out[i] == '\n') out[i] = ' ';
  }
}

std::string_view compared_part(std::string_view name) {
  return name.substr(0, std::min(name.size(), kNameCompareLength));
}

bool is_regular_or_absent(const std::string& name) {
  struct stat status {};
  if (stat(name.c_str(), &status) != 0) return true;
  return S_ISREG(status.st_mode);
}

// Creates the new copy afresh. A stale one (from an interrupted export) is
// removed first; unlink removes a symbolic link itself, never the file it
// points to. The create is exclusive and follows no link, so whatever appears
// at the name in between makes the export fail instead of being written
// through (a link there would send the text into another file, or into the
// settings file itself, which the renames would then lose).
std::FILE* create_new_copy(const std::string& new_name) {
  ::unlink(new_name.c_str());
  const int fd = ::open(new_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  std::FILE* file = ::fdopen(fd, "w");
  if (!file) ::close(fd);
  return file;
}

bool old_file_opens(const std::string& name) {
  std::FILE* old_file = std::fopen(name.c_str(), "r");
  if (!old_file) return false;
  std::fclose(old_file);
  return true;
}

}  // namespace

SettingsFileData collect_settings_values(ParameterRegistry& registry) {
  SettingsFileData data;
  const SettingsRange range = registry.settings_range();
  std::string text;
  std::string name;
  for (int index = range.first; index < range.first + range.count; ++index) {
    Parameter& entry = registry.entry(index);
    if (!entry.persisted) continue;
    const int count = entry.value_count();
    for (int j = 0; j < count; ++j) {
      const char* value = entry.value_to_text(j);
      if (!value) continue;
      text.clear();
      append_single_line(text, value);
      // settings_name may hand out one buffer for every element: copy first.
      name.assign(entry.settings_name(j));
      if (j == 0) {
        data.set(entry.section(), name, text);
        continue;
      }
      if (compared_part(name) == compared_part(entry.settings_name(j - 1))) continue;
      std::string& slot = data.slot(entry.section(), entry.settings_name(0));
      slot += '\n';
      slot += name;
      slot += '=';
      slot += text;
    }
  }
  return data;
}

ReplaceOutcome replace_settings_file(const std::string& name, const std::string& text) {
  const std::string backup_name = name + ".bak";
  const std::string new_name = name + ".NEW";
  // A folder (or device) under the name would be renamed away as if it were
  // the old settings; it is left alone and the export fails instead.
  if (!is_regular_or_absent(name)) return ReplaceOutcome::target_not_a_file;

  std::FILE* new_file = create_new_copy(new_name);
  if (!new_file) return ReplaceOutcome::new_copy_not_opened;
  const bool written = std::fwrite(text.data(), 1, text.size(), new_file) == text.size();
  const bool closed = std::fclose(new_file) == 0;
  if (!written || !closed) {
    std::remove(new_name.c_str());
    return ReplaceOutcome::new_copy_not_written;
  }

  const bool had_old_file = old_file_opens(name);
  if (had_old_file) {
    std::remove(backup_name.c_str());
    if (std::rename(name.c_str(), backup_name.c_str()) != 0) {
      std::remove(new_name.c_str());
      return ReplaceOutcome::old_file_not_moved;
    }
  }
  if (std::rename(new_name.c_str(), name.c_str()) != 0) {
    if (had_old_file) std::rename(backup_name.c_str(), name.c_str());
    std::remove(new_name.c_str());
    return ReplaceOutcome::new_copy_not_renamed;
  }
  std::remove(backup_name.c_str());
  return ReplaceOutcome::replaced;
}

bool save_settings_file(ParameterRegistry& registry, const std::string& name, bool /*with_configuration*/) {
  if (auto* stereo = entry_cast<BoolParameter>(registry.find_parameter(kStereoEnableNumber))) {
    stereo->set_value(true);
  }
  const std::string text = format_settings_text(collect_settings_values(registry));
  return replace_settings_file(name, text) == ReplaceOutcome::replaced;
}

}  // namespace orvalis
