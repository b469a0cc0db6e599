// The built-in presets' catalogue: categories of preset names.
//
// A preset is identified by its category index and its entry index; entry indices
// count every entry text of the category, blank separators ("") and sub-headings
// (texts beginning with '@') included.
//
// Five categories of 196 entries in all (184 presets, 6 sub-headings, 6 blanks);
// the texts are fixed and listed in preset_catalogue_entries.cpp.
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
  // Fills the catalogue with its categories in their fixed order. `recent_files`
  // asks for the recent-files category of the windowed editions; this program
  // keeps no recent files, so it adds nothing. Calling it again rebuilds the
  // catalogue from scratch; an allocation failure propagates and leaves the
  // catalogue empty, never half built.
  void build(bool recent_files);

  const std::vector<PresetCategory>& categories() const { return categories_; }

 private:
  std::vector<PresetCategory> categories_;
};

}  // namespace orvalis
