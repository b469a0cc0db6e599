// Resolving a "-p <category>/<name>" argument against the preset catalogue.
//
// Category and preset names may be abbreviated to any piece of them, compared
// without regard to ASCII letter case, as long as the piece is unambiguous. A
// preset's whole name always selects it, even where it is part of other names.
// Main thread only, at start.
#pragma once

#include <cstdio>
#include <optional>
#include <string_view>
#include <vector>

#include "presets/preset_catalogue.h"

namespace orvalis {

// True when `piece` occurs anywhere in `text`, with the ASCII letters a to z
// compared as A to Z (other bytes compare exactly). An empty piece is contained in
// every text.
bool name_contains_ci(std::string_view text, std::string_view piece);

struct PresetLookup {
  // -1 when nothing matched; a matching category whose entries all fail leaves
  // entry_index at -1. Entry indices count blanks and '@' sub-headings.
  int category_index = -1;
  int entry_index = -1;
  // Set when the lookup ends the program (listings and ambiguities): status 1.
  std::optional<int> exit_status;
};

// `option` is the option as typed ("-p" or "--preset"), for the messages; `value`
// is absent when the option had no value. Listings and ambiguity reports go to
// `err`; a value that matches nothing prints nothing.
PresetLookup resolve_preset_argument(std::string_view option,
                                     std::optional<std::string_view> value,
                                     const std::vector<PresetCategory>& categories,
                                     std::FILE* err);

}  // namespace orvalis
