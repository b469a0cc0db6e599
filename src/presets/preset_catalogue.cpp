#include "presets/preset_catalogue.h"

#include <utility>

#include "presets/preset_catalogue_entries.h"

namespace orvalis {

void PresetCatalogue::build(bool recent_files) {
  (void)recent_files;
  categories_.clear();
  // Built aside and handed over in one step, so that a build that runs out of
  // memory leaves no partial list behind.
  std::vector<PresetCategory> built;
  const std::span<const PresetCategoryTexts> texts = builtin_preset_category_texts();
  built.reserve(texts.size());
  for (const PresetCategoryTexts& category : texts) {
    PresetCategory& added = built.emplace_back();
    added.name = category.name;
    added.entries.assign(category.entries.begin(), category.entries.end());
  }
  categories_ = std::move(built);
}

}  // namespace orvalis
