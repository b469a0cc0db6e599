/*
 * Turns the text given with a preset option into one category index and one entry index of the
 * catalogue, or into printed help and a failing exit status. The typed text is converted to
 * Latin-1 and split at its first slash, then both halves are looked for as pieces of the
 * catalogue's names without regard to case. One pass over the categories does the matching, the
 * listing and the detection of ambiguity, using the indices in the result as its memory of what
 * already matched. A caller must look at the exit status before it uses the indices.
 */
#include "frontend/preset_lookup.h"

#include <algorithm>
#include <string>

#include "core/printable_text.h"
#include "frontend/command_line.h"
#include "frontend/console_text.h"

namespace orvalis {

namespace {

// Plain listings return this too: a return that has not settled on a preset carries it.
constexpr int kLookupFailed = 1;

// The catalogue's names are Latin-1: its small letters are a to z and à to þ
// but ÷ (0xF7), each 0x20 above its capital. ß and ÿ have no capital there.
std::string raise_letters(std::string_view text) {
  std::string raised(text);
  for (char& c : raised) {
    // Where char is signed, é (0xE9) would be negative and fail the range tests below, so the byte
    // is compared unsigned.
    const auto byte = static_cast<unsigned char>(c);
    const bool small_ascii = byte >= 'a' && byte <= 'z';
    const bool small_latin1 = byte >= 0xE0 && byte <= 0xFE && byte != 0xF7;
    // é (0xE9) becomes É (0xC9). Without the exception above, ÷ (0xF7) would turn into × (0xD7)
    // and the two would compare equal.
    if (small_ascii || small_latin1) c = static_cast<char>(byte - 0x20);
  }
  return raised;
}

// Entries that are empty or begin with '@' are neither listed nor matched, yet they keep their
// place in the vector, so entry indices count them.
bool is_selectable(const std::string& entry) { return !entry.empty() && entry[0] != '@'; }

// The first selectable entry whose whole text equals `name` (letters
// compared without case), or -1.
int find_whole_name(const std::vector<std::string>& entries, std::string_view name) {
  const std::string raised_name = raise_letters(name);
  for (std::size_t e = 0; e < entries.size(); ++e) {
    if (is_selectable(entries[e]) && raise_letters(entries[e]) == raised_name) return static_cast<int>(e);
  }
  return -1;
}

void print_category_names(const std::vector<PresetCategory>& categories, std::FILE* err) {
  for (const PresetCategory& category : categories) {
    std::fprintf(err, "  %s/\n", utf8_from_latin1(category.name).c_str());
  }
}

// A name that selects nothing ends the run as a settings file that cannot be
// read does: processing with other settings than the ones asked for would go
// unnoticed.
PresetLookup no_preset_matches(const std::string& option, std::string_view typed, std::FILE* err) {
  print_banner(err);
  std::fputs("\n", err);
  std::fprintf(err,
               "Error: %s %s matches no preset; orvalis -p lists the categories and orvalis -p <category> "
               "their presets\n",
               option.c_str(), printable_text(typed).c_str());
  PresetLookup lookup;
  lookup.exit_status = kLookupFailed;
  return lookup;
}

void print_category_listing_header(const std::string& option, std::FILE* err) {
  print_banner(err);
  std::fputs("\n", err);
  std::fprintf(err, "%s: No preset name specified, listing all preset categories.\n", option.c_str());
  std::fputs("\n", err);
}

}  // namespace

// An empty piece is found in every text, so callers rule it out before they match.
bool name_contains_ci(std::string_view text, std::string_view piece) {
  return raise_letters(text).find(raise_letters(piece)) != std::string::npos;
}

PresetLookup resolve_preset_argument(std::string_view option_text,
                                     std::optional<std::string_view> value,
                                     const std::vector<PresetCategory>& categories,
                                     std::FILE* err) {
  const std::string option(option_text);
  PresetLookup lookup;

  if (!value) {
    print_category_listing_header(option, err);
    print_category_names(categories, err);
    std::fputs("\n", err);
    std::fputs("To select a preset, specify the category name and the preset name, separated\n", err);
    std::fputs("by a / . Preset names may be abbreviated, but must be unambiguous.\n", err);
    std::fputs("For example -p 75/Extreme resolves to preset\n", err);
    std::fputs("FM RADIO STATIONS - US (75 us)/Dario Venteschi - Extreme Night FM (US, Stereo)\n", err);
    lookup.exit_status = kLookupFailed;
    return lookup;
  }

  // The views below point into this string, so it has to outlive them.
  const std::string name = latin1_from_utf8(*value);
  const std::size_t slash = name.find('/');
  // Without a slash the count is npos and the whole text is the category. Only the first slash
  // splits: "75/A/B" gives "75" and "A/B".
  const std::string_view category_part = std::string_view(name).substr(0, slash);
  const std::string_view entry_part =
      slash == std::string::npos ? std::string_view() : std::string_view(name).substr(slash + 1);

  if (category_part.empty()) {
    print_category_listing_header(option, err);
    print_category_names(categories, err);
    lookup.exit_status = kLookupFailed;
    return lookup;
  }

  // "75" and "75/" both ask for the listing.
  const bool list_category = entry_part.empty();
  const bool any_category = std::any_of(categories.begin(), categories.end(), [&](const PresetCategory& category) {
    return name_contains_ci(category.name, category_part);
  });
  // Tested ahead of the listing's heading, because the failure message prints the banner itself.
  if (!any_category) return no_preset_matches(option, *value, err);
  if (list_category) {
    print_banner(err);
    std::fputs("\n", err);
    std::fputs("Preset name not specified; listing all presets in category.\n", err);
  }

  for (std::size_t c = 0; c < categories.size(); ++c) {
    const PresetCategory& category = categories[c];
    if (!name_contains_ci(category.name, category_part)) continue;

    // Reached only when selecting, as a listing returns after its first matching category. A
    // second matching category ends the search even if just one of the two holds the entry.
    if (lookup.category_index >= 0) {
      print_banner(err);
      std::fputs("\n", err);
      std::fputs("Category name is ambiguous. Use -p without arguments to get a list of\n", err);
      std::fputs("available presets.\n", err);
      std::fprintf(err, "Match: %s\n", utf8_from_latin1(categories[lookup.category_index].name).c_str());
      std::fprintf(err, "Match: %s - Aborting\n", utf8_from_latin1(category.name).c_str());
      lookup.exit_status = kLookupFailed;
      return lookup;
    }
    lookup.category_index = static_cast<int>(c);

    // A preset's whole name selects it even where that name is also part of
    // longer ones ("AM Transmitter - Europe" is part of its "More bass" and
    // "Soft" versions); otherwise no text could ever select it.
    if (!list_category) {
      const int whole = find_whole_name(category.entries, entry_part);
      if (whole >= 0) {
        lookup.entry_index = whole;
        // Goes on to the remaining categories instead of returning, so that a second matching
        // category is still reported as ambiguous.
        continue;
      }
    }

    for (std::size_t e = 0; e < category.entries.size(); ++e) {
      const std::string& entry = category.entries[e];
      if (!is_selectable(entry)) continue;
      if (list_category) {
        std::fprintf(err, "  %s/%s\n", utf8_from_latin1(category.name).c_str(), utf8_from_latin1(entry).c_str());
        continue;
      }
      if (!name_contains_ci(entry, entry_part)) continue;
      if (lookup.entry_index >= 0) {
        print_banner(err);
        std::fputs("\n", err);
        std::fprintf(err, "Category %s:\n", utf8_from_latin1(category.name).c_str());
        std::fputs("Preset name is ambiguous. Use -p without arguments to get a list of allowed\n", err);
        std::fputs("presets.\n", err);
        std::fprintf(err, "Match: %s\n", utf8_from_latin1(category.entries[lookup.entry_index]).c_str());
        std::fprintf(err, "Match: %s - Aborting\n", utf8_from_latin1(entry).c_str());
        // The indices of the first match stay set in this result; only the status tells that they
        // are not a selection.
        lookup.exit_status = kLookupFailed;
        return lookup;
      }
      lookup.entry_index = static_cast<int>(e);
    }

    if (list_category) {
      lookup.exit_status = kLookupFailed;
      return lookup;
    }
  }
  // A category matched but none of its entries did. Past this point exactly one category matched,
  // so the entry index belongs to it.
  if (lookup.entry_index < 0) return no_preset_matches(option, *value, err);
  return lookup;
}

}  // namespace orvalis
