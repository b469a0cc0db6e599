#include "settings/settings_file_reader.h"

#include "settings/legacy_conversions.h"
#include "settings/settings_file_data.h"

namespace orvalis {
namespace {

std::FILE* open_settings_file_with_backup(const std::string& name) {
  if (std::FILE* file = std::fopen(name.c_str(), "r")) return file;
  return std::fopen((name + ".bak").c_str(), "r");
}

// Sets every persisted element of the settings range from the file, or from
// its own current text when the file lacks it, so that every value passes
// through the same parse; lists each as it now stands when verbose.
void apply_settings_values(ParameterRegistry& registry, const SettingsFileData& data, bool verbose, std::FILE* err) {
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
      if (!verbose) continue;
      if (j == 0) {
        std::fprintf(err, "%.*s:%s = ", static_cast<int>(entry.section().size()), entry.section().data(),
                     entry.settings_name(0));
      }
      const char* now = entry.value_to_text(j);
      std::fputs(now ? now : "", err);
      std::fputs(j + 1 == count ? "\n" : "  ", err);
    }
  }
}

}  // namespace

int read_settings_file(ParameterRegistry& registry, const std::string& name, EngineSettings& settings,
                       bool verbose, std::FILE* err) {
  convert_legacy_stereo_enable_before(registry, settings);
  if (name.empty()) return 0;

  std::FILE* file = open_settings_file_with_backup(name);
  if (!file) {
    std::fprintf(err, "Error: Could not open ORV file '%s'\n\n", name.c_str());
    return 0;
  }
  SettingsFileData data;
  read_settings_stream(file, data);
  std::fclose(file);

  convert_legacy_equalize_before_multiband(registry, data);
  convert_legacy_agc_band_switches(registry, data);
  apply_settings_values(registry, data, verbose, err);
  convert_legacy_extra_loudness(registry, data);
  convert_legacy_subtract_sign(registry);
  convert_legacy_stereo_enable_after(registry, settings);

  // The next copy to the engine recomputes the derived level for the values
  // just loaded; the crossover defaults follow the loaded band counts without
  // changing any current value.
  registry.derived_level_pending = true;
  registry.set_all_default_crossovers(false);
  // Which entries are enabled or shown follows the loaded switches.
  registry.update_states();
  return 1;
}

int load_settings_file(EngineSettings& settings, ParameterRegistry& registry, const std::string& name,
                       bool verbose, std::FILE* err) {
  const int result = read_settings_file(registry, name, settings, verbose, err);
  registry.sync_to_engine(settings);
  return result;
}

}  // namespace orvalis
