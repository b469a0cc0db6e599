// The settings hold never changes what the built-in presets or the defaults
// give: every bound number they store lies within its bound (the row's range,
// widened where the hold's exceptions say a preset or a default stores a value
// past a slider's end). A preset's road ends with the hold, which then holds
// nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/aligned_memory.h"
#include "engine/engine.h"
#include "params/parameter_registry.h"
#include "presets/preset_catalogue.h"
#include "records/preset_defaults_reset.h"
#include "support/held_bounds.h"

namespace orvalis {
namespace ORVALIS_FILE_NAMESPACE {

bool is_preset(const std::string& entry) { return !entry.empty() && entry[0] != '@'; }

std::string listed(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += "\n  " + line;
  return text;
}

TEST(SettingsHoldPresets, EveryBuiltInPresetAndTheDefaultsLieWithinTheirBounds) {
  AlignedObject<Engine> engine = make_aligned_object<Engine>();
  const EngineSettings constructed = engine->settings;
  ParameterRegistry registry(constructed);
  EngineSettings settings = constructed;
  EXPECT_EQ(listed(test::values_outside_bounds(registry, settings)), "") << "the engine's defaults";
  reset_preset_defaults(settings);
  EXPECT_EQ(listed(test::values_outside_bounds(registry, settings)), "") << "the presets' reset";

  PresetCatalogue catalogue;
  catalogue.build(false);
  int presets = 0;
  for (int c = 0; c < static_cast<int>(catalogue.categories().size()); ++c) {
    const PresetCategory& category = catalogue.categories()[static_cast<std::size_t>(c)];
    for (int e = 0; e < static_cast<int>(category.entries.size()); ++e) {
      if (!is_preset(category.entries[static_cast<std::size_t>(e)])) continue;
      ++presets;
      settings = constructed;
      catalogue.apply_builtin_preset(registry, settings, c, e);
      // The hold ran at the end of the preset's road: the values it left are
      // the stored ones.
      const EngineSettings stored = registry.stored_settings(settings);
      EXPECT_EQ(listed(test::values_outside_bounds(registry, stored)), "")
          << category.name << "/" << category.entries[static_cast<std::size_t>(e)];
      EXPECT_EQ(registry.settings_hold().held_count(), 0u)
          << category.name << "/" << category.entries[static_cast<std::size_t>(e)];
    }
  }
  EXPECT_EQ(presets, 184);
}

}  // namespace ORVALIS_FILE_NAMESPACE
}  // namespace orvalis
