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
// by the audio path. The catalogue also applies its presets.
#pragma once

#include <string>
#include <vector>

#include "records/engine_settings.h"

namespace orvalis {

class ParameterRegistry;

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

  // Applies built-in preset (category, entry) to `settings`: the built-in
  // defaults (reset_preset_defaults, once), the preset's body and its variant
  // steps, then the default crossovers of `registry`. Any pair of indices is
  // accepted: blanks, sub-headings and pairs outside the catalogue (negative
  // ones included) apply the defaults and the closing step only. The registry
  // holds the preset's values only where its value set wrote them; the caller
  // copies the settings into the registry afterwards, and clears the running
  // state of the engine the settings belong to and derives its AGC level
  // (the front end's preset application). Main thread, before any block runs.
  void apply_builtin_preset(ParameterRegistry& registry, EngineSettings& settings, int category, int entry) const;

 private:
  std::vector<PresetCategory> categories_;
};

}  // namespace orvalis
