// The fixed category names and entry texts that the preset catalogue is built
// from. Plain data, read only while the catalogue is built.
#pragma once

#include <span>

namespace orvalis {

struct PresetCategoryTexts {
  const char* name;  // at most 63 characters
  std::span<const char* const> entries;
};

// The built-in categories in their fixed order.
std::span<const PresetCategoryTexts> builtin_preset_category_texts();

}  // namespace orvalis
