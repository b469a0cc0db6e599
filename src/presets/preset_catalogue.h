// The built-in presets' catalogue: categories of preset names.
//
// A preset is identified by its category index and its entry index; entry indices
// count every entry text of the category, blank separators ("") and sub-headings
// (texts beginning with '@') included.
//
// Not built yet: the catalogue's contents. Until they are, build() yields no
// categories at all, so "-p" can list nothing and resolve nothing.
//
// Built once on the main thread at start and only read afterwards; never touched
// by the audio path.
#pragma once

#include <string>
#include <vector>

namespace orvalis {

struct PresetCategory {
  std::string name;  // at most 63 characters
  std::vector<std::string> entries;
};

class PresetCatalogue {
 public:
  // Fills the catalogue with its categories in their fixed order; `recent_files`
  // adds the recent-files category of the windowed editions (the console program
  // passes false). Calling it again rebuilds the catalogue from scratch.
  void build(bool recent_files);

  const std::vector<PresetCategory>& categories() const { return categories_; }

 private:
  std::vector<PresetCategory> categories_;
};

}  // namespace orvalis
