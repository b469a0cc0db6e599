// Resolving a "-p <category>/<name>" argument against the preset catalogue.
//
// Category and preset names may be abbreviated to any piece of them, compared
// without regard to ASCII letter case, as long as the piece is unambiguous. A
// preset's whole name always selects it, even where it is part of other names;
// blank entries and '@' sub-headings are never selected. Letters beyond ASCII
// typed in UTF-8 find the catalogue's Latin-1 names.
// Main thread only, at start.
#pragma once

#include <cstdio>
#include <optional>
#include <string_view>
#include <vector>

#include "presets/preset_catalogue.h"

namespace orvalis {

// True when `piece` occurs anywhere in `text`, both Latin-1, with the small
// letters a to z and à to þ (but ÷) compared as their capitals A to Z and À
// to Þ (but ×); other bytes compare exactly. An empty piece is contained in
// every text.
bool name_contains_ci(std::string_view text, std::string_view piece);

struct PresetLookup {
  // Both set when a preset was selected; -1 otherwise (exit_status is then set).
  // Entry indices count blanks and '@' sub-headings.
  int category_index = -1;
  int entry_index = -1;
  // Set when the lookup ends the program (listings, ambiguities, names that
  // match no preset): status 1.
  std::optional<int> exit_status;
};

// `option` is the option as typed ("-p" or "--preset"), for the messages; `value`
// is absent when the option had no value. Listings, ambiguity reports and the
// error for a value that matches no preset go to `err`.
PresetLookup resolve_preset_argument(std::string_view option,
                                     std::optional<std::string_view> value,
                                     const std::vector<PresetCategory>& categories,
                                     std::FILE* err);

}  // namespace orvalis
