/*
 * Checks the built preset catalogue text by text: counts and headings, the naming pattern of
 * contributed presets, byte values, and which texts contain one another. The fixture builds a new
 * catalogue for each test, and entries are addressed by a (category, entry) pair. A compact range
 * table is expanded into one expected shape per contributed preset, and a parser strips each text
 * from its end according to that shape. The resulting parts let the second test compare
 * contributors and titles across lists. Adding, moving or removing an entry shifts the indices, so
 * the range table, the fixed texts and the version pairs have to change together.
 */
#include "presets/preset_catalogue.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace orvalis {
namespace ORVALIS_FILE_NAMESPACE {

using Index = std::pair<int, int>;  // (category, entry)

std::string describe(Index at) {
  return "(" + std::to_string(at.first) + ", " + std::to_string(at.second) + ")";
}

// Folds only A to Z, independent of the locale. Bytes beyond ASCII pass through unchanged, so
// comparisons made with it ignore case for plain letters alone.
std::string lowered(const std::string& text) {
  std::string result = text;
  for (char& c : result) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return result;
}

// The size test has to come first: with a tail longer than the text, the unsigned subtraction
// would wrap and compare() would throw.
bool ends_with(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Leading spaces do not matter: the indented entry (0, 1) counts as a preset, while blanks and '@'
// sub-headings do not.
bool is_preset(const std::string& entry) { return !entry.empty() && entry[0] != '@'; }

class PresetCatalogueTest : public ::testing::Test {
 protected:
  void SetUp() override { catalogue_.build(false); }

  const std::vector<PresetCategory>& categories() const { return catalogue_.categories(); }
  // Neither index is checked, so callers must stay within the built lists.
  const std::string& text(Index at) const { return categories()[at.first].entries[at.second]; }

  PresetCatalogue catalogue_;
};

// What the layout tables say about one contributed preset.
struct Shape {
  bool has_contributor = true;
  bool has_fm_marker = false;
  bool has_remark = false;
  std::string suffix;  // without its parentheses; empty for none
};

// The contributed presets by ranges of entries; the generic names, blanks and
// sub-headings are checked by their texts.
struct ShapeRange {
  int category;
  int first;
  // Inclusive: {0, 30, 30} describes one entry.
  int last;
  bool fm;
  const char* suffix;
};

// Entries left out here must appear among the fixed texts of the first test. Category 0, for
// example, skips 54 to 56: a blank, a sub-heading and a generic name. The ranges add up to 50 + 49
// + 43 + 32 = 174 presets.
constexpr ShapeRange kContributedRanges[] = {
    {0, 5, 29, false, "soft"},        {0, 30, 30, false, ""},
    {0, 31, 35, false, "soft"},       {0, 36, 36, false, ""},
    {0, 37, 53, false, "soft"},       {0, 57, 57, false, "soft, 13 ms"},
    {1, 0, 48, false, ""},
    {2, 0, 23, true, "Europe, Stereo"},  {2, 24, 30, false, "Europe, Stereo"},
    {2, 33, 37, true, "BS412, Stereo"},  {2, 38, 39, false, "BS412, Stereo"},
    {2, 40, 42, true, "BS412, Stereo"},  {2, 45, 46, false, "13 ms, Europe, Stereo"},
    {3, 0, 23, true, "US, Stereo"},      {3, 24, 29, false, "US, Stereo"},
    {3, 32, 33, false, "13 ms, US, Stereo"},
};

// A remark does not make a preset a different one: (2, 40) has a remark and (0, 33) has none, yet
// they are paired as versions below.
const std::set<Index> kRemarked = {{0, 47}, {1, 41}, {2, 27}, {3, 27}, {2, 40}, {2, 42}};
const std::set<Index> kWithoutContributor = {{2, 6}, {3, 6}};

std::map<Index, Shape> contributed_shapes() {
  std::map<Index, Shape> shapes;
  for (const ShapeRange& range : kContributedRanges) {
    for (int e = range.first; e <= range.last; ++e) {
      const Index at{range.category, e};
      // The values follow the declaration order of Shape's members. Three of them are booleans, so
      // swapping two would still compile.
      shapes[at] = Shape{!kWithoutContributor.contains(at), range.fm, kRemarked.contains(at), range.suffix};
    }
  }
  return shapes;
}

// The parts of a contributed preset's text, taken apart from its end.
struct NameParts {
  std::string contributor;  // empty without one
  std::string title;
  std::string modifier;  // empty without a remark
};

// Used to prove that an entry listed without a suffix really has none. A suffix new to the range
// table belongs here too, or its stray use would go unnoticed.
const char* const kSuffixes[] = {"(soft)", "(soft, 13 ms)", "(Europe, Stereo)", "(US, Stereo)",
                                 "(BS412, Stereo)", "(13 ms, Europe, Stereo)", "(13 ms, US, Stereo)"};

// Checks `entry` against `shape` and returns its parts; failures are recorded.
NameParts take_apart(std::string entry, const Shape& shape) {
  // The order of the steps mirrors the text read backwards: suffix, remark, FM marker, then
  // contributor and title. "A - B FM (C mod) (US, Stereo)" loses " (US, Stereo)", then " (C mod)",
  // then " FM", and "A - B" is left to split. GoogleTest's ASSERT macros need a void function, so
  // each check is an EXPECT followed by its own condition.
  NameParts parts;
  if (shape.suffix.empty()) {
    for (const char* suffix : kSuffixes) EXPECT_FALSE(ends_with(entry, std::string(" ") + suffix)) << entry;
  } else {
    const std::string suffix = " (" + shape.suffix + ")";
    EXPECT_TRUE(ends_with(entry, suffix)) << entry;
    // Cut only on a match, so that a failed check does not also remove unrelated characters.
    if (ends_with(entry, suffix)) entry.resize(entry.size() - suffix.size());
  }
  if (shape.has_remark) {
    // The last " (" opens the remark only because the suffix, which has a parenthesis of its own,
    // is already gone.
    const std::size_t open = entry.rfind(" (");
    EXPECT_TRUE(open != std::string::npos && ends_with(entry, " mod)")) << entry;
    if (open == std::string::npos || !ends_with(entry, " mod)")) return parts;
    // Skips the 2 characters of " (" and drops the 5 of " mod)". For "A - B (C mod)", open is 5
    // and the size 13, so 13 - 5 - 2 - 5 = 1 character remains: "C".
    parts.modifier = entry.substr(open + 2, entry.size() - open - 2 - 5);
    EXPECT_FALSE(parts.modifier.empty()) << entry;
    entry.resize(open);
  } else {
    EXPECT_FALSE(ends_with(entry, " mod)")) << entry;
  }
  // Comparing the two booleans also catches a marker where none is expected.
  EXPECT_EQ(ends_with(entry, " FM"), shape.has_fm_marker) << entry;
  if (shape.has_fm_marker && ends_with(entry, " FM")) entry.resize(entry.size() - 3);
  const std::size_t separator = entry.find(" - ");
  // The contributor stays empty here, and the title has to be a single word.
  if (!shape.has_contributor) {
    EXPECT_EQ(separator, std::string::npos) << entry;
    EXPECT_EQ(entry.find(' '), std::string::npos) << "one name only: " << entry;
    parts.title = entry;
    return parts;
  }
  EXPECT_NE(separator, std::string::npos) << entry;
  if (separator == std::string::npos) return parts;
  EXPECT_EQ(entry.find(" - ", separator + 1), std::string::npos) << "one separator only: " << entry;
  parts.contributor = entry.substr(0, separator);
  parts.title = entry.substr(separator + 3);
  EXPECT_FALSE(parts.contributor.empty()) << entry;
  EXPECT_FALSE(parts.title.empty()) << entry;
  return parts;
}

// Gives an empty string for a one-word title, which therefore cannot match a real title by
// accident.
std::string without_last_word(const std::string& title) {
  const std::size_t space = title.rfind(' ');
  return space == std::string::npos ? std::string() : title.substr(0, space);
}

TEST_F(PresetCatalogueTest, HasFiveCategoriesWithTheirEntriesKindsAndFixedTexts) {
  struct CategoryCounts {
    const char* name;
    int entries;
    int presets;
    int sub_headings;
    int blanks;
  };
  const CategoryCounts expected[] = {
      {"GENERIC PRESETS", 58, 54, 2, 2},
      {"WEB RADIO STATIONS", 49, 49, 0, 0},
      {"FM RADIO STATIONS - EUROPE (50 us)", 47, 43, 2, 2},
      {"FM RADIO STATIONS - US (75 us)", 34, 32, 1, 1},
      {"AM RADIO STATIONS", 8, 6, 1, 1},
  };
  // Fatal, because the loops below index both the expected rows and the categories up to five.
  ASSERT_EQ(categories().size(), 5u);
  int all_presets = 0;
  for (std::size_t c = 0; c < categories().size(); ++c) {
    SCOPED_TRACE(c);
    const PresetCategory& category = categories()[c];
    EXPECT_EQ(category.name, expected[c].name);
    EXPECT_LE(category.name.size(), 63u);
    EXPECT_EQ(static_cast<int>(category.entries.size()), expected[c].entries);
    int presets = 0;
    int sub_headings = 0;
    int blanks = 0;
    for (const std::string& entry : category.entries) {
      if (entry.empty()) ++blanks;
      else if (entry[0] == '@') ++sub_headings;
      else ++presets;
    }
    EXPECT_EQ(presets, expected[c].presets);
    EXPECT_EQ(sub_headings, expected[c].sub_headings);
    EXPECT_EQ(blanks, expected[c].blanks);
    all_presets += presets;
    // A category part is searched in every name: one name inside another
    // could never be chosen alone.
    for (std::size_t other = 0; other < categories().size(); ++other) {
      if (other == c) continue;
      EXPECT_EQ(lowered(categories()[other].name).find(lowered(category.name)), std::string::npos);
    }
  }
  EXPECT_EQ(all_presets, 184);

  // Blanks, sub-headings and the generic names, exactly as stored.
  const std::map<Index, std::string> fixed = {
      {{0, 0}, "Constant volume, increased stereo"},
      {{0, 1}, "  Same but reduced noise"},
      {{0, 2}, "Speech"},
      {{0, 3}, ""},
      {{0, 4}, "@GENERIC PRESETS - USER PRESETS"},
      {{0, 54}, ""},
      {{0, 55}, "@GENERIC PRESETS - LOW LATENCY"},
      {{0, 56}, "Watching a movie (12 ms)"},
      {{2, 31}, ""},
      {{2, 32}, "@FM EUROPE - BS412 PRESETS"},
      {{2, 43}, ""},
      {{2, 44}, "@FM EUROPE - LOW LATENCY"},
      {{3, 30}, ""},
      {{3, 31}, "@FM US - LOW LATENCY"},
      {{4, 0}, "AM Transmitter - Europe"},
      {{4, 1}, "AM Transmitter - Europe - More bass"},
      {{4, 2}, "AM Transmitter - North America"},
      {{4, 3}, "AM Transmitter - North America - More bass"},
      {{4, 4}, ""},
      {{4, 5}, "@AM RADIO - REDUCED CPU USAGE (SOFTER)"},
      {{4, 6}, "Soft AM Transmitter - Europe"},
      {{4, 7}, "Soft AM Transmitter - North America"},
  };
  // The fixed texts and the shapes have to split the catalogue between them. The loop visits
  // existing entries only, so a key pointing past the end of a list would escape it.
  const std::map<Index, Shape> shapes = contributed_shapes();
  for (int c = 0; c < 5; ++c) {
    for (int e = 0; e < static_cast<int>(categories()[c].entries.size()); ++e) {
      const Index at{c, e};
      SCOPED_TRACE(describe(at));
      // Every entry is either a fixed text or a contributed preset, never both.
      EXPECT_NE(fixed.contains(at), shapes.contains(at));
      if (fixed.contains(at)) {
        EXPECT_EQ(text(at), fixed.at(at));
      } else if (shapes.contains(at)) {
        EXPECT_TRUE(is_preset(text(at))) << text(at);
      }
    }
  }
  // 22 fixed texts and 174 shapes make 196, the sum of the entry counts 58 + 49 + 47 + 34 + 8.
  // Together with the loop this rules out keys that lie outside the lists.
  EXPECT_EQ(fixed.size() + shapes.size(), 196u);
}

TEST_F(PresetCatalogueTest, ContributedNamesKeepTheirPatternVersionsAndPersons) {
  const std::map<Index, Shape> shapes = contributed_shapes();
  std::map<Index, NameParts> parts;
  for (const auto& [at, shape] : shapes) {
    SCOPED_TRACE(describe(at) + " " + text(at));
    parts[at] = take_apart(text(at), shape);
    EXPECT_EQ(parts[at].title.find(" - "), std::string::npos);
  }
  ASSERT_EQ(parts.size(), 174u);
  // Uses at(), which throws for an index that was not parsed, where operator[] would quietly add
  // empty parts.
  const auto part = [&](int category, int entry) -> const NameParts& { return parts.at({category, entry}); };

  // Versions of one preset, as pairs; (0, 52) and (1, 46) and the marks of
  // (2, 35) and (2, 36) are checked on their own below.
  std::vector<std::pair<Index, Index>> versions;
  for (int e = 5; e <= 53; ++e) {
    if (e == 30 || e == 36 || e == 52) continue;
    // The offset changes where one list has an entry the other lacks. (1, 3) has no partner in
    // category 0, so 7 maps to 2 but 8 to 4; 30 and 36 have none in category 1, so 29 maps to 25,
    // 31 to 26, 35 to 30 and 37 to 31.
    const int web = e <= 7 ? e - 5 : e <= 29 ? e - 4 : e <= 35 ? e - 5 : e - 6;
    versions.push_back({{0, e}, {1, web}});
  }
  // The Europe and US lists run in parallel up to 28. (2, 29) has no US partner, which is why (2,
  // 30) pairs with (3, 29).
  for (int e = 0; e <= 28; ++e) versions.push_back({{2, e}, {3, e}});
  versions.insert(versions.end(), {{{2, 30}, {3, 29}}, {{2, 45}, {3, 32}}, {{2, 46}, {3, 33}}});
  versions.insert(versions.end(), {{{0, 5}, {2, 0}},   {{0, 7}, {2, 1}},   {{1, 3}, {2, 3}},   {{0, 8}, {2, 4}},
                                   {{0, 9}, {2, 5}},   {{0, 15}, {2, 33}}, {{0, 16}, {2, 34}}, {{0, 33}, {2, 21}},
                                   {{0, 33}, {2, 40}}, {{0, 35}, {2, 24}}, {{0, 43}, {2, 26}}, {{0, 46}, {2, 28}},
                                   {{0, 53}, {2, 30}}, {{0, 57}, {2, 46}}, {{2, 22}, {2, 41}}, {{2, 23}, {2, 42}}});
  // Pairs (0, 14) to (0, 19) with (2, 7) to (2, 12); the next line pairs (0, 20) to (0, 24) with
  // (2, 16) to (2, 20).
  for (int i = 0; i < 6; ++i) versions.push_back({{0, 14 + i}, {2, 7 + i}});
  for (int i = 0; i < 5; ++i) versions.push_back({{0, 20 + i}, {2, 16 + i}});

  // Entries that are versions of one preset share contributor and title; all
  // others differ in one of them (case aside).
  std::map<Index, Index> group;
  // Each preset starts as a group of its own, and the version pairs then merge groups. Pairs
  // chain: (0, 15), (1, 11), (2, 8), (3, 8) and (2, 33) end up in one group although only some of
  // them are paired directly.
  for (const auto& [at, unused] : parts) group[at] = at;
  // Follows the links to the group's representative and shortens the path on the way. It calls
  // itself by name, hence std::function.
  const std::function<Index(Index)> root = [&](Index at) {
    return group[at] == at ? at : group[at] = root(group[at]);
  };
  for (const auto& [a, b] : versions) {
    SCOPED_TRACE(describe(a) + " " + text(a) + " / " + describe(b) + " " + text(b));
    EXPECT_EQ(parts[a].contributor, parts[b].contributor);
    EXPECT_EQ(parts[a].title, parts[b].title);
    group[root(a)] = root(b);
  }
  std::map<std::pair<std::string, std::string>, Index> owner;
  for (const auto& [at, name] : parts) {
    const auto key = std::make_pair(lowered(name.contributor), lowered(name.title));
    // emplace keeps the first owner of a contributor and title. A later entry with the same key
    // passes only if it belongs to the same group, so an unlisted pair of versions fails here as a
    // duplicate.
    const auto [found, added] = owner.emplace(key, root(at));
    EXPECT_TRUE(added || found->second == root(at))
        << text(at) << " repeats the contributor and title of another preset";
  }

  // (1, 46) has one word more in its title than (0, 52).
  EXPECT_EQ(part(1, 46).contributor, part(0, 52).contributor);
  EXPECT_EQ(without_last_word(part(1, 46).title), part(0, 52).title);
  // (2, 35) and (2, 36) carry (0, 21) and (0, 22) without their version mark:
  // an earlier mark in its place, and none.
  EXPECT_EQ(part(2, 35).contributor, part(0, 21).contributor);
  EXPECT_EQ(without_last_word(part(2, 35).title), without_last_word(part(0, 21).title));
  EXPECT_NE(part(2, 35).title, part(0, 21).title);
  EXPECT_EQ(part(2, 36).contributor, part(0, 22).contributor);
  EXPECT_EQ(part(2, 36).title, without_last_word(part(0, 22).title));

  // The persons named in the remarks contribute presets of their own.
  for (const Index& at : {Index{2, 27}, Index{3, 27}, Index{2, 40}, Index{2, 42}}) {
    EXPECT_EQ(parts[at].modifier, part(2, 38).contributor) << text(at);
  }
  for (const Index& at : {Index{0, 47}, Index{1, 41}}) {
    // Also requires the four listed entries to share one contributor.
    for (const int own : {36, 37, 40, 45}) EXPECT_EQ(parts[at].modifier, part(0, own).contributor) << text(at);
  }
  for (const auto& [at, name] : parts) {
    if (name.modifier.empty()) continue;
    // A remark names someone other than the preset's own contributor.
    EXPECT_NE(name.contributor, name.modifier) << text(at);
  }
}

TEST_F(PresetCatalogueTest, TextsAreStoredAsSingleBytesWithOneLetterBeyondAscii) {
  std::vector<Index> beyond_ascii;
  for (int c = 0; c < 5; ++c) {
    for (int e = 0; e < static_cast<int>(categories()[c].entries.size()); ++e) {
      for (const char byte : text({c, e})) {
        // Plain char may be signed, which would make bytes from 0x80 up negative and fail the
        // lower bound.
        const auto value = static_cast<unsigned char>(byte);
        EXPECT_GE(value, 0x20) << describe({c, e});
        EXPECT_NE(value, 0x7F) << describe({c, e});
        if (value >= 0x80) {
          // The byte 0xFC does not occur in valid UTF-8, so a text re-encoded that way fails here.
          EXPECT_EQ(value, 0xFC) << describe({c, e});
          beyond_ascii.push_back({c, e});
        }
      }
    }
  }
  // One element is recorded per byte, not per entry, so a second such byte in the same text fails
  // as well.
  ASSERT_EQ(beyond_ascii, std::vector<Index>{Index(2, 38)});
  // In the title, after the contributor.
  const std::string& entry = text({2, 38});
  EXPECT_GT(entry.find('\xFC'), entry.find(" - "));
  // rfind from position 0 is a prefix test: the two leading spaces must survive storage.
  EXPECT_EQ(text({0, 1}).rfind("  S", 0), 0u);
}

TEST_F(PresetCatalogueTest, NoPresetTextIsPartOfAnotherInItsCategoryExceptTheAmTransmitters) {
  std::set<std::pair<Index, Index>> contained;  // (part, whole)
  // Declared outside the category loop, so repeated texts are caught across the whole catalogue,
  // whereas containment is compared within one category.
  std::map<std::string, Index> seen;
  for (int c = 0; c < 5; ++c) {
    const std::vector<std::string>& entries = categories()[c].entries;
    for (int part = 0; part < static_cast<int>(entries.size()); ++part) {
      if (!is_preset(entries[part])) continue;
      const auto [found, added] = seen.emplace(lowered(entries[part]), Index{c, part});
      EXPECT_TRUE(added) << entries[part] << " also at " << describe(found->second);
      for (int whole = 0; whole < static_cast<int>(entries.size()); ++whole) {
        // Blanks have to be skipped, since an empty string is found inside every text.
        if (whole == part || !is_preset(entries[whole])) continue;
        if (lowered(entries[whole]).find(lowered(entries[part])) != std::string::npos) {
          contained.insert({{c, part}, {c, whole}});
        }
      }
    }
  }
  const std::set<std::pair<Index, Index>> expected = {
      {{4, 0}, {4, 1}}, {{4, 0}, {4, 6}}, {{4, 2}, {4, 3}}, {{4, 2}, {4, 7}}};
  for (const auto& [part, whole] : contained) {
    EXPECT_TRUE(expected.contains({part, whole})) << text(part) << " is part of " << text(whole);
  }
  // With each found pair known to be expected, equal sizes mean the two sets are the same. A
  // missing containment fails too.
  EXPECT_EQ(contained.size(), expected.size());
}

TEST_F(PresetCatalogueTest, BuildingAgainGivesTheSameCatalogue) {
  // Has to be a copy: categories() returns a reference to the live lists, and comparing through it
  // after the rebuild would compare them with themselves.
  const std::vector<PresetCategory> first = categories();
  catalogue_.build(false);
  // A build that appended to the old lists instead of replacing them would show up here or in the
  // entries below.
  ASSERT_EQ(categories().size(), first.size());
  for (std::size_t c = 0; c < first.size(); ++c) {
    EXPECT_EQ(categories()[c].name, first[c].name);
    EXPECT_EQ(categories()[c].entries, first[c].entries);
  }
}

}  // namespace ORVALIS_FILE_NAMESPACE
}  // namespace orvalis
