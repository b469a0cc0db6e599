#include "frontend/preset_lookup.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "frontend/test_support.h"

namespace orvalis {
namespace ORVALIS_FILE_NAMESPACE {

constexpr char kBanner[] = "QZ ORVALIS 7.41 CONSOLE APPLICATION - (C) 2026 The Orvalis developers\n";

// Blank separators and '@' sub-headings count in the entry indices; names share
// letters so that short pieces are ambiguous.
const std::vector<PresetCategory> kCatalogue = {
    {"FM Radio Stations (EU, 50 us)",
     {"@Classic", "FM Gentle", "FM Extreme", "", "@Modern", "FM Loud (Mono)", "fm punchy"}},
    {"Internet Streams", {"", "@Speech", "Talk Radio", "@Music", "Pop", "Pop Heavy", ""}},
    {"AM Radio (Mediumwave)", {"AM Basic", "AM Wide", "@Extreme", "AM Extreme"}},
    {"Studio", {"Mastering", "Mastering Extreme"}},
};

struct Lookup {
  PresetLookup result;
  std::string messages;
};

Lookup look_up(std::optional<std::string_view> value, const char* option = "-p") {
  test::Console err;
  Lookup lookup{resolve_preset_argument(option, value, kCatalogue, err.stream()), {}};
  lookup.messages = err.text();
  return lookup;
}

TEST(NameContainsCi, ComparesLatin1LettersWithoutCaseAndEverythingElseExactly) {
  struct Case {
    const char* text;
    const char* piece;
    bool contained;
  };
  const Case cases[] = {
      {"FM Radio", "fm", true},
      {"fm radio", "FM RADIO", true},
      {"Mastering Extreme", "TREM", true},
      {"FM Radio", "", true},
      {"", "", true},
      {"", "a", false},
      {"abc", "ABCD", false},
      {"Xtreme", "extreme", false},
      {"[x]", "{X}", false},   // only a-z are raised: '{' is not '['
      {"a@b", "A`B", false},   // nor '`' to '@'
      // The Latin-1 letters fold too: \xFC is \xDC, \xE0 to \xFE are \xC0 to \xDE.
      {"Fr\xFChling", "FR\xDCH", true},
      {"FR\xDCHLING", "fr\xFChling", true},
      {"\xC0\xC9\xDE", "\xE0\xE9\xFE", true},
      {"a\xD7" "b", "A\xF7" "B", false},  // but the multiplication sign is no division sign
      {"a\xF7" "b", "A\xD7" "B", false},
      {"\xFF", "\xDF", false},             // and y with diaeresis no sharp s
      {"\xC3\x84rger", "\xC3\xA4", false},  // bytes of no Latin-1 letter compare exactly
      {"\xC3\x84rger", "\xC3\x84R", true},
      {"FM Radio Stations (US, 75 us)", "75", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " / " + c.piece);
    EXPECT_EQ(name_contains_ci(c.text, c.piece), c.contained);
  }
}

TEST(ResolvePresetArgument, ResolvesAbbreviatedNamesToIndicesCountingBlanksAndSubHeadings) {
  struct Case {
    const char* value;
    int category_index;
    int entry_index;
  };
  const Case cases[] = {
      {"fm/extreme", 0, 2},
      {"FM/EXTREME", 0, 2},
      {"Fm Radio Stations (EU, 50 us)/FM Loud (Mono)", 0, 5},
      {"fm/punch", 0, 6},
      {"internet/heavy", 1, 5},
      {"internet/POP", 1, 4},  // a whole name, though "Pop Heavy" contains it
      {"net/talk", 1, 2},
      {"am radio/extreme", 2, 3},  // the "@Extreme" sub-heading is never chosen
      {"stud/extreme", 3, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const Lookup lookup = look_up(c.value);
    EXPECT_FALSE(lookup.result.exit_status.has_value());
    EXPECT_EQ(lookup.messages, "");
    EXPECT_EQ(lookup.result.category_index, c.category_index);
    EXPECT_EQ(lookup.result.entry_index, c.entry_index);
  }
}

TEST(ResolvePresetArgument, WithoutValueListsEveryCategoryWithHelp) {
  const Lookup lookup = look_up(std::nullopt, "--preset");
  ASSERT_TRUE(lookup.result.exit_status.has_value());
  EXPECT_EQ(*lookup.result.exit_status, 1);
  EXPECT_EQ(lookup.messages,
            std::string(kBanner) +
                "\n"
                "--preset: No preset name specified, listing all preset categories.\n"
                "\n"
                "  FM Radio Stations (EU, 50 us)/\n"
                "  Internet Streams/\n"
                "  AM Radio (Mediumwave)/\n"
                "  Studio/\n"
                "\n"
                "To select a preset, specify the category name and the preset name, separated\n"
                "by a / . Preset names may be abbreviated, but must be unambiguous.\n"
                "For example -p 75/Extreme resolves to preset\n"
                "FM RADIO STATIONS - US (75 us)/Dario Venteschi - Extreme Night FM (US, Stereo)\n");
}

TEST(ResolvePresetArgument, EmptyCategoryPartListsCategoriesWithoutHelp) {
  for (const char* value : {"/", "/pop"}) {
    SCOPED_TRACE(value);
    const Lookup lookup = look_up(value);
    ASSERT_TRUE(lookup.result.exit_status.has_value());
    EXPECT_EQ(*lookup.result.exit_status, 1);
    std::string expected = kBanner;
    expected.append(
        "\n"
        "-p: No preset name specified, listing all preset categories.\n"
        "\n"
        "  FM Radio Stations (EU, 50 us)/\n"
        "  Internet Streams/\n"
        "  AM Radio (Mediumwave)/\n"
        "  Studio/\n");
    EXPECT_EQ(lookup.messages, expected);
  }
}

TEST(ResolvePresetArgument, CategoryOnlyListsTheFirstMatchingCategorySkippingBlanksAndSubHeadings) {
  const std::string header =
      std::string(kBanner) + "\nPreset name not specified; listing all presets in category.\n";
  for (const char* value : {"internet", "INTERNET/"}) {
    SCOPED_TRACE(value);
    const Lookup lookup = look_up(value);
    ASSERT_TRUE(lookup.result.exit_status.has_value());
    EXPECT_EQ(*lookup.result.exit_status, 1);
    EXPECT_EQ(lookup.messages, header +
                                   "  Internet Streams/Talk Radio\n"
                                   "  Internet Streams/Pop\n"
                                   "  Internet Streams/Pop Heavy\n");
  }

  // "m" is in three category names; without an entry part the first one is listed.
  const Lookup first = look_up("m");
  ASSERT_TRUE(first.result.exit_status.has_value());
  EXPECT_EQ(first.messages, header +
                                "  FM Radio Stations (EU, 50 us)/FM Gentle\n"
                                "  FM Radio Stations (EU, 50 us)/FM Extreme\n"
                                "  FM Radio Stations (EU, 50 us)/FM Loud (Mono)\n"
                                "  FM Radio Stations (EU, 50 us)/fm punchy\n");

}

std::string no_match_message(const std::string& shown, const char* option = "-p") {
  return std::string(kBanner) + "\nError: " + option + " " + shown +
         " matches no preset; orvalis -p lists the categories and orvalis -p <category> their presets\n";
}

// A name that selects no preset ends the program with what was typed and how to
// list the presets: running on would process with settings nobody asked for.
TEST(ResolvePresetArgument, NamesThatMatchNoPresetEndTheProgram) {
  const char* const cases[] = {
      "xyz/pop",
      "xyz",              // a category alone that matches none lists nothing
      "stud/nothing",
      "fm/classic",       // only a sub-heading holds it
      "fm/@classic",      // a sub-heading's whole name
      "am radio/@Extreme",
      "fm/extreme/more",  // the entry part is everything after the first '/'
  };
  for (const char* value : cases) {
    SCOPED_TRACE(value);
    const Lookup lookup = look_up(value);
    ASSERT_TRUE(lookup.result.exit_status.has_value());
    EXPECT_EQ(*lookup.result.exit_status, 1);
    EXPECT_EQ(lookup.messages, no_match_message(value));
  }
  const Lookup long_option = look_up("studio/pop", "--preset");
  ASSERT_TRUE(long_option.result.exit_status.has_value());
  EXPECT_EQ(long_option.messages, no_match_message("studio/pop", "--preset"));
}

TEST(ResolvePresetArgument, AmbiguousCategoryOrPresetEndsTheProgram) {
  struct Case {
    const char* value;
    std::string messages;
  };
  const Case cases[] = {
      {"m/x",
       "Category name is ambiguous. Use -p without arguments to get a list of\n"
       "available presets.\n"
       "Match: FM Radio Stations (EU, 50 us)\n"
       "Match: Internet Streams - Aborting\n"},
      // The first category's entry resolved; the later category is still a clash.
      {"radio/extreme",
       "Category name is ambiguous. Use -p without arguments to get a list of\n"
       "available presets.\n"
       "Match: FM Radio Stations (EU, 50 us)\n"
       "Match: AM Radio (Mediumwave) - Aborting\n"},
      {"fm/fm",
       "Category FM Radio Stations (EU, 50 us):\n"
       "Preset name is ambiguous. Use -p without arguments to get a list of allowed\n"
       "presets.\n"
       "Match: FM Gentle\n"
       "Match: FM Extreme - Aborting\n"},
      // "Pop" alone would be the whole name of the first.
      {"internet/po",
       "Category Internet Streams:\n"
       "Preset name is ambiguous. Use -p without arguments to get a list of allowed\n"
       "presets.\n"
       "Match: Pop\n"
       "Match: Pop Heavy - Aborting\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const Lookup lookup = look_up(c.value);
    ASSERT_TRUE(lookup.result.exit_status.has_value());
    EXPECT_EQ(*lookup.result.exit_status, 1);
    EXPECT_EQ(lookup.messages, std::string(kBanner) + "\n" + c.messages);
  }
}

// The program's own catalogue.
class BuiltinPresetLookup : public ::testing::Test {
 protected:
  void SetUp() override { catalogue_.build(false); }

  Lookup look_up_builtin(std::string_view value) const {
    test::Console err;
    Lookup lookup{resolve_preset_argument("-p", value, catalogue_.categories(), err.stream()), {}};
    lookup.messages = err.text();
    return lookup;
  }

  PresetCatalogue catalogue_;
};

TEST_F(BuiltinPresetLookup, EveryPresetResolvesFromItsFullCategoryAndName) {
  const std::vector<PresetCategory>& categories = catalogue_.categories();
  ASSERT_EQ(categories.size(), 5u);
  int presets = 0;
  for (std::size_t c = 0; c < categories.size(); ++c) {
    for (std::size_t e = 0; e < categories[c].entries.size(); ++e) {
      const std::string& entry = categories[c].entries[e];
      if (entry.empty() || entry[0] == '@') continue;
      ++presets;
      const std::string value = categories[c].name + "/" + entry;
      SCOPED_TRACE(value);
      const Lookup lookup = look_up_builtin(value);
      EXPECT_FALSE(lookup.result.exit_status.has_value()) << lookup.messages;
      EXPECT_EQ(lookup.messages, "");
      EXPECT_EQ(lookup.result.category_index, static_cast<int>(c));
      EXPECT_EQ(lookup.result.entry_index, static_cast<int>(e));
    }
  }
  EXPECT_EQ(presets, 184);
}

TEST_F(BuiltinPresetLookup, ResolvesAbbreviationsAndWholeNamesContainedInLongerOnes) {
  struct Case {
    const char* value;
    int category_index;
    int entry_index;
  };
  const Case cases[] = {
      // The AM transmitters' plain names are part of their other versions' names:
      // the whole name, in any case, selects them.
      {"am/AM Transmitter - Europe", 4, 0},
      {"AM RADIO STATIONS/am transmitter - north america", 4, 2},
      {"am/AM TRANSMITTER - NORTH AMERICA - MORE BASS", 4, 3},
      {"am/Soft AM Transmitter - Europe", 4, 6},
      {"am/europe - more", 4, 1},
      {"am radio/soft am transmitter - north", 4, 7},
      // The help's example, and pieces of generic and contributed names.
      {"75/Extreme", 3, 13},
      {"generic/movie", 0, 56},
      {"generic/same but", 0, 1},
      {"generic/warm talk", 0, 5},
      {"web/warm talk", 1, 0},
      {"web/(late hours)", 1, 48},
      {"50 us/fr\xFC" "hling", 2, 38},
      // The "\xFC" typed as a UTF-8 terminal sends it, in a whole name and a piece.
      {"50 us/Tobin Quarrie - Fr\xC3\xBC" "hling Breeze (BS412, Stereo)", 2, 38},
      {"50 us/FR\xC3\xBC" "H", 2, 38},
      // Its capital, in Latin-1 or UTF-8, in a piece and a whole name.
      {"50 us/fr\xDC" "hling", 2, 38},
      {"50/FR\xC3\x9C" "HLING", 2, 38},
      {"50 us/TOBIN QUARRIE - FR\xC3\x9C" "HLING BREEZE (BS412, STEREO)", 2, 38},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const Lookup lookup = look_up_builtin(c.value);
    EXPECT_FALSE(lookup.result.exit_status.has_value()) << lookup.messages;
    EXPECT_EQ(lookup.messages, "");
    EXPECT_EQ(lookup.result.category_index, c.category_index);
    EXPECT_EQ(lookup.result.entry_index, c.entry_index);
  }
}

// Names of no preset, sub-headings' whole names among them, end the program.
TEST_F(BuiltinPresetLookup, NamesThatMatchNoPresetEndTheProgram) {
  // The text typed comes back escaped: it is outside input.
  const std::pair<const char*, const char*> cases[] = {
      {"am/transmitter - asia", "am/transmitter - asia"},
      {"wbe/punchy", "wbe/punchy"},
      {"50 us/fr\xFD" "hling", "50 us/fr\\xFDhling"},  // another letter beyond ASCII
      {"50 us/fr\xC3\xBD" "hling", "50 us/fr\\xC3\\xBDhling"},  // nor in UTF-8
      {"75/\x1b[2J", "75/\\x1B[2J"},
      {"am/@AM RADIO - REDUCED CPU USAGE (SOFTER)", "am/@AM RADIO - REDUCED CPU USAGE (SOFTER)"},
      {"generic/@generic presets - low latency", "generic/@generic presets - low latency"},
  };
  for (const auto& [value, shown] : cases) {
    SCOPED_TRACE(value);
    const Lookup lookup = look_up_builtin(value);
    ASSERT_TRUE(lookup.result.exit_status.has_value());
    EXPECT_EQ(*lookup.result.exit_status, 1);
    EXPECT_EQ(lookup.messages, no_match_message(shown));
  }
}

TEST_F(BuiltinPresetLookup, PiecesOfSeveralNamesStayAmbiguous) {
  struct Case {
    const char* value;
    std::string matches;
  };
  const Case cases[] = {
      // "us" is also in "(50 us)".
      {"US/warm",
       "Category name is ambiguous. Use -p without arguments to get a list of\n"
       "available presets.\n"
       "Match: FM RADIO STATIONS - EUROPE (50 us)\n"
       "Match: FM RADIO STATIONS - US (75 us) - Aborting\n"},
      // A whole name that is part of other names wins only as a whole: a piece
      // of it, or of the category, is ambiguous as before.
      {"am/Transmitter - Europe",
       "Category AM RADIO STATIONS:\n"
       "Preset name is ambiguous. Use -p without arguments to get a list of allowed\n"
       "presets.\n"
       "Match: AM Transmitter - Europe\n"
       "Match: AM Transmitter - Europe - More bass - Aborting\n"},
      {"am/AM Transmitter - North",
       "Category AM RADIO STATIONS:\n"
       "Preset name is ambiguous. Use -p without arguments to get a list of allowed\n"
       "presets.\n"
       "Match: AM Transmitter - North America\n"
       "Match: AM Transmitter - North America - More bass - Aborting\n"},
      {"75/13 ms",
       "Category FM RADIO STATIONS - US (75 us):\n"
       "Preset name is ambiguous. Use -p without arguments to get a list of allowed\n"
       "presets.\n"
       "Match: Hallam Breck - Quick Response (13 ms, US, Stereo)\n"
       "Match: Gideon Rookwell - Evening Star (13 ms, US, Stereo) - Aborting\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const Lookup lookup = look_up_builtin(c.value);
    ASSERT_TRUE(lookup.result.exit_status.has_value());
    EXPECT_EQ(*lookup.result.exit_status, 1);
    EXPECT_EQ(lookup.messages, std::string(kBanner) + "\n" + c.matches);
  }
}

}  // namespace
}  // namespace orvalis
