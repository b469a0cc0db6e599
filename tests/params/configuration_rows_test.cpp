// The configuration group's pages: entry counts, order, references, identities
// and display formats over the finished table; the stated defaults against the
// engine's construction values; and the edge cases of the pages' rules.
#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "params/bool_parameter.h"
#include "params/choice_parameter.h"
#include "params/definition_tables.h"
#include "params/definitions/bs412_rows.h"
#include "params/definitions/configuration_page_rows.h"
#include "params/definitions/definition_entry_rows.h"
#include "params/definitions/fm_transmitter_rows.h"
#include "params/definitions/host_and_web_rows.h"
#include "params/definitions/mask_composite_am_rows.h"
#include "params/definitions/rds_rows.h"
#include "params/display_element.h"
#include "params/float_parameter.h"
#include "params/int_parameter.h"
#include "params/parameter_registry.h"
#include "params/text_format.h"

namespace orvalis {
namespace ORVALIS_FILE_NAMESPACE {

// Value-initialized, so this table names no edition. The tests of entry 232 and of the sound cards
// below show what each flag adds: the first brings the Winamp texts, the second the sound card
// entries, and the third, without the first, the VST text. The flags are positional, so reordering
// them in RowConditions would change the meaning of every braced list here.
constexpr RowConditions kConsole{};
constexpr RowConditions kEveryEdition{true, true, true};

// Walks the rows as a table would be built under the conditions and keeps the numbers in
// registration order. Nothing is merged: a reference contributes the number of the entry it shows,
// so a number can occur twice, and a column break contributes -1.
std::vector<int> numbers_of(std::span<const EntryRow> rows, const RowConditions& conditions) {
  std::vector<int> numbers;
  walk_rows(rows, conditions, [&](const RowVisit& visit) {
    if (visit.row.row == RowKind::entry) numbers.push_back(visit.number());
  });
  return numbers;
}

// References and unnumbered layout entries count too, because this is the length of the list and
// not the number of distinct parameters. The host, scheduler and web page gives 24 for kConsole,
// the same 24 numbers that its order test spells out.
int count_of(std::span<const EntryRow> rows, const RowConditions& conditions) {
  return static_cast<int>(numbers_of(rows, conditions).size());
}

TEST(ConfigurationRowsTest, EachPageRegistersTheEntriesItStates) {
  using namespace definitions;
  // Each page carries two counts, since a page may hold rows that depend on the edition. Only the
  // host, scheduler and web page differs, with 24 against 32; a new conditional row on another
  // page must change only that page's second count.
  struct Page {
    const char* name;
    std::span<const EntryRow> rows;
    int console;
    int every_edition;
  };
  // Where a page states no count, the count is that of its tables.
  const Page pages[] = {
      {"definition entries", kDefinitionEntryRows, 31, 31},
      {"configuration page", kConfigurationPageRows, 17, 17},
      {"host, scheduler, web", kHostAndWebRows, 24, 32},
      {"FM transmitter", kFmTransmitterRows, 28, 28},
      {"RDS", kRdsRows, 45, 45},
      {"BS412", kBs412Rows, 30, 30},
      {"mask, composite, AM", kMaskCompositeAmRows, 32, 32},
  };
  int console_total = 0;
  for (const Page& page : pages) {
    SCOPED_TRACE(page.name);
    EXPECT_EQ(count_of(page.rows, kConsole), page.console);
    EXPECT_EQ(count_of(page.rows, kEveryEdition), page.every_edition);
    console_total += page.console;
  }
  // The page counts add up to 31 + 17 + 24 + 28 + 45 + 30 + 32 = 207. The check fails if the group
  // gains a page that is missing from the list above, or loses one, even when each page is right
  // by itself.
  EXPECT_EQ(count_of(configuration_rows(), kConsole), console_total) << "the group joins exactly these pages";
}

TEST(ConfigurationRowsTest, PagesFollowEachOtherWhereTheirNeighboursSay) {
  const std::vector<int> numbers = numbers_of(configuration_rows(), kConsole);
  // The entry after the first (or last) registration of a number.
  const auto after = [&](int number, bool last = false) {
    // The start value is -2 because -1 is a real number here, that of column breaks. It comes back
    // when the number is absent or is the very last entry, which has no successor.
    int found = -2;
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
      if (numbers[i] == number) {
        found = numbers[i + 1];
        // Without the break the loop runs on and each later match overwrites the result, so the
        // successor of the last registration remains. That matters for numbers such as 10260,
        // which is registered once as an entry and again through a reference.
        if (!last) break;
      }
    }
    return found;
  };
  EXPECT_EQ(after(530), 10178);    // the configuration page follows the dual-processing switch
  EXPECT_EQ(after(1), 10182);      // the plug-in section follows the refresh speed
  EXPECT_EQ(after(10170), 10380);  // no sound cards in this program: the FM marker follows the web group
  EXPECT_EQ(after(10256), 10246);  // RDS follows the reference to the BS412 power meter (its first registration)
  EXPECT_EQ(after(10260, true), 10249);  // BS412 follows the reference to the RDS display
  EXPECT_EQ(after(453), 10425);    // the mask group follows the headroom
  // The last entry has no successor for the lambda to report, so the end of the group is pinned
  // separately.
  EXPECT_EQ(numbers.back(), 2173);
}

TEST(ConfigurationRowsTest, HostSchedulerAndWebEntriesInTheirOrder) {
  const std::vector<int> expected = {10182, 10049, 234,  235,  10183, 10050, 2804, 2805,  236,   495, 417, 496,
                                     498,   497,   541,  1883, 2454,  2162,  2591, 10184, 10051, 524, 525, 10170};
  EXPECT_EQ(numbers_of(definitions::kHostAndWebRows, kConsole), expected);
}

TEST(ConfigurationRowsTest, NumbersAreUniqueAndIdentitiesDistinct) {
  std::set<int> numbers;
  std::set<std::pair<std::string, std::string>> identities;
  // The two editions are separate tables, so both sets are emptied for each one. The same number
  // or name may occur in both editions, but not twice within one.
  for (const RowConditions& conditions : {kConsole, RowConditions{false, true, true}}) {
    numbers.clear();
    identities.clear();
    walk_rows(configuration_rows(), conditions, [&](const RowVisit& visit) {
      const EntryRow& row = visit.row;
      if (row.row != RowKind::entry) return;
      SCOPED_TRACE(visit.number());
      // Two kinds of row may repeat a number: references, which carry the number of the entry they
      // show, and layout entries, which share negative numbers.
      if (visit.number() >= 0 && row.kind != TypeCode::reference) {
        EXPECT_TRUE(numbers.insert(visit.number()).second) << "number registered twice";
      }
      if (!row.name.text.empty()) {
        std::string name(row.name.text);
        // A row that is expanded in a loop has one name for all its entries. Adding the label
        // keeps them apart: label 3 turns the name into "name#3", so only a true repeat within a
        // section fails the insert.
        if (row.name.banded) name += "#" + std::to_string(visit.label);
        EXPECT_FALSE(visit.section.empty());
        EXPECT_TRUE(identities.insert({std::string(visit.section), name}).second) << "settings identity repeats";
      }
    });
  }
}

TEST(ConfigurationRowsTest, EveryReferenceShowsAnEntryOfTheRegistry) {
  const EngineSettings settings;
  const ParameterRegistry registry(settings);
  // The mask entries that the clipper's group (processing, part 2) registers
  // after the configuration: the reference finds the entry registered after it.
  const std::set<int> registered_later = {434, 435, 2164, 2588, 2589, 2590};
  int references = 0;
  int later = 0;
  int index = 0;
  // The walk must use the registry's own conditions. The running index of entry rows matches the
  // registry's index only if both skip the same rows and the configuration group stands first in
  // the registry.
  walk_rows(configuration_rows(), registry.conditions(), [&](const RowVisit& visit) {
    if (visit.row.row != RowKind::entry) return;
    // Counted before the filter for references, since every entry takes up an index. Moving the
    // increment below the next line would make each later lookup by index hit the wrong entry.
    const int at = index++;
    if (visit.row.kind != TypeCode::reference) return;
    ++references;
    SCOPED_TRACE(visit.number());
    EXPECT_EQ(registry.entry(at).type_code(), TypeCode::reference);
    // Inside the lambda a failed ASSERT leaves only this visit and the walk goes on. The two
    // totals after the walk show whether all the references were reached.
    ASSERT_NE(registry.find_parameter(visit.number()), nullptr);
    // A lookup by number has to give the shown entry and not the reference itself, although both
    // carry the same number.
    EXPECT_NE(registry.find_parameter(visit.number())->type_code(), TypeCode::reference);
    if (registered_later.count(visit.number()) == 1) {
      EXPECT_GT(registry.index_of(visit.number()), at);
      ++later;
    }
  });
  EXPECT_EQ(references, 10);
  EXPECT_EQ(later, static_cast<int>(registered_later.size()));
}

// The arguments a kind fills its display formats with.
std::vector<FormatArg> arguments_of(TypeCode kind) {
  // Boolean and choice entries are formatted through their text, like text entries, so their
  // formats need %s. A format with %d for a switch would fail the check, even though its stored
  // value looks like a number.
  switch (kind) {
    case TypeCode::boolean:
    case TypeCode::choice:
    case TypeCode::text:
      return {FormatArg::text};
    case TypeCode::integer:
    case TypeCode::hex_integer:
    case TypeCode::decimal_integer:
      return {FormatArg::integer};
    case TypeCode::floating:
      return {FormatArg::floating};
    case TypeCode::decibel:
    case TypeCode::ratio:
      // Two values are supplied, as a text such as "+0.00 dB (1.00x)" needs both. Whether a format
      // may use only the first is for format_fits to decide.
      return {FormatArg::floating, FormatArg::floating};
    default:
      return {};
  }
}

bool fits(std::string_view format, const std::vector<FormatArg>& args) {
  // format_fits is called with a braced list whose length is fixed when compiling, so the vector's
  // size picks the call. The last case covers exactly two arguments; a kind that supplies three
  // would need its own case, or the third would be dropped.
  switch (args.size()) {
    case 0: return format_fits(format, {});
    case 1: return format_fits(format, {args[0]});
    default: return format_fits(format, {args[0], args[1]});
  }
}

TEST(ConfigurationRowsTest, DisplayFormatsTakeOnlyWhatTheirKindSupplies) {
  // The registry serves only as a formatter for the labels here. The rows come from the static
  // tables, so no engine settings are needed.
  auto registry = ParameterRegistry::unfilled("");
  int checked = 0;
  walk_rows(configuration_rows(), kEveryEdition, [&](const RowVisit& visit) {
    const EntryRow& row = visit.row;
    if (row.row != RowKind::entry) return;
    for (int i = 0; i < row.texts.count; ++i) {
      std::string text(row.texts.variants[static_cast<std::size_t>(i)].text);
      if (row.texts.variants[static_cast<std::size_t>(i)].banded) {
        // The label goes in first, so that what is left to check is the value's format alone.
        // Otherwise the label's own place in the text would be held against the arguments of the
        // kind.
        text = registry->format_with_int(text.c_str(), visit.label);
      }
      // The first bar divides a text into its label and the format of its value, as in "AF{
      // 1}|%s". Only the part after the bar is matched with the kind's arguments.
      const std::size_t bar = text.find('|');
      // These kinds show no value, so their whole text is checked against an empty argument list.
      // A stray percent conversion in a heading would fail here.
      if (row.kind == TypeCode::panel || row.kind == TypeCode::heading || row.kind == TypeCode::scope_marker) {
        EXPECT_TRUE(format_fits(text, {})) << text;
        continue;
      }
      if (bar == std::string::npos) {
        EXPECT_TRUE(text.empty()) << visit.number() << ": a value text without its format: " << text;
        continue;
      }
      SCOPED_TRACE(std::to_string(visit.number()) + " " + text);
      EXPECT_TRUE(fits(std::string_view(text).substr(bar + 1), arguments_of(row.kind)));
      ++checked;
    }
  });
  // Guards against an empty success: if the walk found no entries or the texts lost their bars,
  // the loop would check next to nothing and still pass.
  EXPECT_GT(checked, 100);
}

// The Default column of the pages, read through the registry from an engine
// as it is constructed.
struct StatedDefault {
  int number;
  const char* text;   // settings text, for everything but floats
  double value;       // floats
};

// Fills the value column of rows that are compared as text. If such a row lost its text it would
// be compared as a float, and a comparison with NaN fails, so the mistake shows.
constexpr double kText = NAN;

// The texts are those written to the settings, not those shown: entry 119 is stated as "65535"
// here, while its display text is "FFFF". A null text, and not the value, is what marks a row as a
// float.
const StatedDefault kStatedDefaults[] = {
    {237, "0", kText},   {2607, "Standard (English)", kText}, {1545, "Basic", kText}, {2592, "0", kText},
    {238, "0", kText},   {416, "1", kText},    {263, "4096", kText}, {264, nullptr, 1.0}, {1, nullptr, 1.0},
    {234, nullptr, 0.0}, {235, "1", kText},    {2804, "0", kText},   {2805, "", kText},   {236, "0", kText},
    {495, "1", kText},   {417, "0", kText},    {496, "0", kText},    {498, "0", kText},   {497, "0", kText},
    {541, "0", kText},   {1883, "0", kText},   {2454, "0", kText},   {2162, "0", kText},  {2591, "0", kText},
    {524, "0", kText},   {525, "8080", kText}, {10170, "0", kText},
    {109, "0", kText},   {110, "0", kText},    {112, "0", kText},    {111, "50", kText},  {2168, "0", kText},
    {113, "0", kText},   {115, nullptr, 9.0},  {114, "0", kText},    {116, nullptr, 4.5}, {159, nullptr, 1.0},
    {161, "Always", kText},
    {119, "65535", kText}, {117, "0", kText},   {118, "0", kText},    {125, "1", kText},   {544, "1", kText},
    {120, "0", kText},   {121, "0", kText},    {122, "1", kText},    {123, "0", kText},   {124, "1", kText},
    {126, "1", kText},   {127, "0", kText},    {151, "0", kText},
    {422, "0", kText},   {424, nullptr, 1.0},  {425, nullptr, 0.0},  {454, nullptr, 75.0}, {426, nullptr, 2.75},
    {450, nullptr, 0.000022565}, {451, nullptr, 0.000252777}, {452, nullptr, 1.5}, {430, nullptr, 3.0},
    {427, nullptr, 1.0}, {428, nullptr, 1.0},  {429, nullptr, 0.0},  {453, nullptr, 0.15},
    {2151, "0", kText},  {2160, nullptr, 1.0}, {2161, "15", kText},  {2169, "0", kText},  {2170, nullptr, 1.2},
    {2152, "0", kText},  {2158, "0", kText},   {2153, "0", kText},   {2156, "Steep Optimal", kText},
    {2154, "0", kText},  {2155, nullptr, 2.0}, {2171, "0", kText},   {2172, "Top", kText}, {2173, nullptr, 1.25},
};

TEST(ConfigurationRowsTest, EngineConstructionValuesAreTheStatedDefaults) {
  // No disagreement between the stated defaults and the construction values is
  // known; a new one must be listed here with its reason.
  const EngineSettings settings;
  ParameterRegistry registry(settings);
  for (const StatedDefault& stated : kStatedDefaults) {
    SCOPED_TRACE(stated.number);
    Parameter* entry = registry.find_parameter(stated.number);
    ASSERT_NE(entry, nullptr);
    if (stated.text != nullptr) {
      EXPECT_STREQ(entry->value_to_text(0), stated.text);
    } else {
      // The cast also checks the kind: a float stated for an entry that is, say, a choice stops
      // the test here.
      auto* number = dynamic_cast<FloatParameter*>(entry);
      ASSERT_NE(number, nullptr);
      // The tolerance is relative above 1 and absolute below it. For 75.0 it is 0.000075; for
      // 0.000022565 it stays at 0.000001, about four percent of the value.
      EXPECT_NEAR(number->value(), stated.value, 1e-6 * std::max(1.0, std::fabs(stated.value)));
    }
  }
  // The texts default to the encoder's programs.
  EXPECT_STREQ(registry.find_parameter(2799)->value_to_text(0), settings.rds.FmRdsPS);
  EXPECT_STREQ(registry.find_parameter(2800)->value_to_text(0), settings.rds.FmRdsRT);
}

// The reverse of the previous test: that one looks up each stated default in the registry, this
// one looks for each bound row in the list. A new bound entry on these six pages therefore needs a
// line in kStatedDefaults. The definition entries are not among the pages walked.
TEST(ConfigurationRowsTest, EveryBoundValueOfThePagesIsStated) {
  using namespace definitions;
  std::set<int> stated;
  for (const StatedDefault& d : kStatedDefaults) stated.insert(d.number);
  const std::span<const EntryRow> pages[] = {kConfigurationPageRows, kHostAndWebRows, kFmTransmitterRows,
                                             kRdsRows, kBs412Rows, kMaskCompositeAmRows};
  for (const auto rows : pages) {
    walk_rows(rows, kConsole, [&](const RowVisit& visit) {
      const int number = visit.number();
      if (visit.row.row != RowKind::entry || !visit.row.initial.binding.is_bound()) return;
      if (number == 2799 || number == 2800) return;  // the texts, checked against the encoder's programs
      if (number > 127 && number < 151) return;      // inner alternative frequencies; the loop's ends are stated
      EXPECT_EQ(stated.count(number), 1u) << number;
    });
  }
}

class ConfigurationEntriesTest : public ::testing::Test {
 protected:
  // The cast is to a reference, so an entry of another kind throws std::bad_cast instead of
  // returning null. Each call thus checks the kind as well. T may also be a base class, as with
  // DisplayElement.
  template <class T>
  T& entry(ParameterRegistry& registry, int number) {
    Parameter* found = registry.find_parameter(number);
    EXPECT_NE(found, nullptr) << number;
    return dynamic_cast<T&>(*found);
  }
  // A test that needs other engine values changes them here before it builds its registry, because
  // the entries take their values at construction. Some tests build a second registry for a second
  // set of values.
  EngineSettings settings;
};

TEST_F(ConfigurationEntriesTest, ProgrammeTypesFollowThePreemphasisTime) {
  ParameterRegistry european(settings);
  auto& pty = entry<ChoiceParameter>(european, 117);
  pty.select_key(2);
  EXPECT_STREQ(pty.value_text(), "Current Affairs (Affairs)");
  EXPECT_STREQ(pty.value_to_text(0), "2");

  // Must be set before the second registry is built, since that is when the list is chosen. Key 2
  // then means "Information" instead of "Current Affairs (Affairs)", while the key and the stored
  // text stay the same.
  settings.preemphasis.emphasis_choice = 1;  // 75 us
  settings.rds.FmRdsPty = 2;
  ParameterRegistry american(settings);
  auto& rbds = entry<ChoiceParameter>(american, 117);
  EXPECT_STREQ(rbds.value_text(), "Information");
  EXPECT_STREQ(rbds.value_to_text(0), "2") << "the stored text is the same with either list";
  EXPECT_EQ(rbds.selected_key(), 2);
  EXPECT_FALSE(rbds.resettable);
}

TEST_F(ConfigurationEntriesTest, AlternativeFrequencyListAndLoop) {
  const auto& items = definitions::kAlternativeFrequencies;
  // The keys run without a gap: 1 for no frequency, 204 from 87.6 to 107.9, 15 from 153 to 279 and
  // 120 from 531 to 1602, together 340. Each key equals its index, which is why the lookups below
  // can index by key.
  ASSERT_EQ(items.size(), 340u);
  struct Row {
    int key;
    const char* text;
    const char* shown;
  };
  const Row rows[] = {
      {0, "0", "--.-"},  {1, "87.6", "87.6"}, {24, "89.9", "89.9"}, {25, "90.0", "90.0"}, {204, "107.9", "107.9"},
      {205, "153", "153"}, {219, "279", "279"}, {220, "531", "531"}, {339, "1602", "1602"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.key);
    EXPECT_EQ(items[static_cast<std::size_t>(row.key)].key, row.key);
    EXPECT_STREQ(items[static_cast<std::size_t>(row.key)].settings_text, row.text);
    EXPECT_STREQ(items[static_cast<std::size_t>(row.key)].display_text, row.shown);
  }
  std::set<std::string> texts;
  for (int key = 0; key < 340; ++key) {
    EXPECT_EQ(items[static_cast<std::size_t>(key)].key, key);
    // Settings are read back by their text, so two items with the same text could not be told
    // apart.
    EXPECT_TRUE(texts.insert(items[static_cast<std::size_t>(key)].settings_text).second) << key;
    if (key >= 1 && key <= 204) {
      // Key 1 gives 87.5 + 0.1 = 87.6, key 25 gives 90.0 and key 204 gives 107.9. The formula
      // holds for this band only; the later keys have their own ranges.
      EXPECT_NEAR(std::atof(items[static_cast<std::size_t>(key)].settings_text), 87.5 + 0.1 * key, 1e-9) << key;
    }
  }

  // Index 24 is the 25th frequency, which is entry 127 + 24 = 151. Key 339 is the last item of the
  // list, so this covers the end of the loop and the end of the list together.
  settings.rds.FmPreTm127[24] = 339;
  ParameterRegistry registry(settings);
  auto& first = entry<ChoiceParameter>(registry, 127);
  auto& last = entry<ChoiceParameter>(registry, 151);
  EXPECT_STREQ(first.value_text(), "--.-");
  EXPECT_STREQ(last.value_to_text(0), "1602");
  EXPECT_EQ(first.key(), "FmPreTm");
  EXPECT_EQ(first.entry_name(), "RDS Alternative frequency 1");
  EXPECT_EQ(first.variant(2), "AF{ 1}|%s");
  EXPECT_EQ(last.entry_name(), "RDS Alternative frequency 25");
  EXPECT_EQ(last.variant(0), "RDS Alt Freq {25}|%s");
  EXPECT_EQ(last.section(), "FM Transmitter");
  first.set_from_text(0, "153");
  EXPECT_EQ(first.selected_key(), 205);
  first.set_from_text(0, "--.-");
  EXPECT_EQ(first.selected_key(), 205) << "the shown text of no frequency is not a stored text";
  first.reset();
  EXPECT_EQ(first.selected_key(), 205) << "station data are not reset";
  EXPECT_EQ(registry.find_parameter(128)->number(), 128);
}

TEST_F(ConfigurationEntriesTest, EntriesOfOtherEditionsExistOnlyUnderTheirCondition) {
  ParameterRegistry registry(settings);
  for (int number : {232, 233, 526, 10185, 10299, 10439, 10440}) {
    EXPECT_EQ(registry.find_parameter(number), nullptr) << number;
  }
  // Collects the second text variant of every registration of 232 and ends each with a semicolon.
  // Two rows that both applied would give two pieces, so the comparisons also prove that at most
  // one is registered; an empty result means none.
  const auto texts_of_232 = [](const RowConditions& conditions) {
    std::string text;
    walk_rows(definitions::kHostAndWebRows, conditions, [&](const RowVisit& visit) {
      if (visit.row.row == RowKind::entry && visit.number() == 232) {
        text += std::string(visit.row.texts.variants[1].text) + ";";
        EXPECT_EQ(visit.row.name.text, "Winamp bugfix - Clean buffer at start of new track");
      }
    });
    return text;
  };
  EXPECT_EQ(texts_of_232({false, false, true}), "VST workaround|%s;");
  EXPECT_EQ(texts_of_232({true, false, true}), "Winamp bug fix|%s;") << "the Winamp texts win";
  EXPECT_EQ(texts_of_232({true, false, false}), "Winamp bug fix|%s;");
  EXPECT_EQ(texts_of_232(kConsole), "");

  const std::vector<int> with_cards = numbers_of(definitions::kHostAndWebRows, {false, true, false});
  ASSERT_EQ(with_cards.size(), 30u);
  // The 24 entries of the plain table come first, so index 24 is the first of the six added with
  // the sound cards.
  EXPECT_EQ(with_cards[24], 10185);
  EXPECT_EQ(with_cards.back(), -1) << "the column break closes the sound cards";
}

TEST_F(ConfigurationEntriesTest, LimitsAndShownValues) {
  // These values lie outside what the controls offer, to show what construction does with them.
  // 15.9 is read as 15 by the integer entry, a choice that matches no item has index -1, and the
  // amplification of 3.0 is kept.
  settings.extra_loudness.LdQualCo = 15.9f;
  settings.extra_loudness.COMPMpPO = -1.0f;
  settings.mpx.COMPSSBT = 5;
  settings.AmAsymDr = 2;
  settings.bs412.B412Amp = 3.0f;
  ParameterRegistry registry(settings);

  // Text input to this entry is clamped at both ends: "123456" becomes 99999 and "-5" becomes 0.
  // The float entry below behaves differently.
  auto& port = entry<DecimalIntParameter>(registry, 525);
  port.set_from_text(0, "123456");
  EXPECT_EQ(port.value(), 99999);
  port.set_from_text(0, "-5");
  EXPECT_EQ(port.value(), 0);

  EXPECT_EQ(entry<IntParameter>(registry, 2161).value(), 15);
  EXPECT_TRUE(entry<BoolParameter>(registry, 2158).value());
  auto& sideband = entry<ChoiceParameter>(registry, 2156);
  EXPECT_EQ(sideband.selected_index(), -1);
  EXPECT_EQ(sideband.default_key(), 5);
  EXPECT_EQ(entry<ChoiceParameter>(registry, 2172).selected_index(), -1);
  EXPECT_FLOAT_EQ(entry<FloatParameter>(registry, 424).value(), 3.0f) << "kept beyond the slider";

  auto& quality = entry<FloatParameter>(registry, 264);
  quality.set_from_text(0, "0.1");
  EXPECT_FLOAT_EQ(quality.value(), 0.1f) << "float text input is not clamped";

  auto& overdrive = entry<FloatParameter>(registry, 159);
  overdrive.set_from_text(0, "1.2");
  EXPECT_STREQ(overdrive.display_text(0), "FM composite limiter overdrive|120%");

  // Truncation goes toward zero, so -0.5 becomes 0 and not -1. The first registry has already read
  // its value, hence the new one.
  settings.extra_loudness.LdQualCo = -0.5f;
  ParameterRegistry negative(settings);
  EXPECT_EQ(entry<IntParameter>(negative, 2161).value(), 0);
}

TEST_F(ConfigurationEntriesTest, Bs412TextsAtTheDefaults) {
  ParameterRegistry registry(settings);
  // Each text is the label, a bar and the formatted value, and the format may convert: 1.5 shows
  // as 150%, a headroom of 0.15 as -0.15 dB, and a factor of 1.0 as +0.00 dB, since 20 log10(1) is
  // 0.
  const std::pair<int, const char*> shown[] = {
      {422, "Enabled|NO"},
      {424, "Input amplification|1.00"},
      {425, "Target maximum level (60 s)|+0.00 dB"},
      {454, "Max MPX deviation|75.0 kHz"},
      {426, "Dynamics|+2.75 dB"},
      {450, "BS412 Compressor upspeed|8.61385 dB/sec/6 dB"},
      {451, "BS412 Compressor downspeed|9.42342 dB/sec/6 dB"},
      {452, "BS412 Remove remaining peaks above|150%"},
      {430, "Volume drop speed|^3.00"},
      {427, "De-esser threshold|+1.00 dB"},
      {429, "De-basser pumping vs. bass reduction|0.00"},
      {453, "Headroom|-0.15 dB"},
      {115, "Pilot volume|9.00%"},
      {119, "RDS PI|FFFF"},
      {2160, "Extra Composite clipper drive (Extra Composite Loudness)|+0.00 dB (1.00x)"},
  };
  for (const auto& [number, text] : shown) {
    SCOPED_TRACE(number);
    EXPECT_STREQ(registry.find_parameter(number)->display_text(0), text);
  }
  // The section is half of an entry's settings identity, the name being the other half. Moving an
  // entry to another section would therefore change the identity under which its value is stored.
  for (int number : {450, 451, 452}) EXPECT_EQ(registry.find_parameter(number)->section(), "Singleband Compressor");
  EXPECT_EQ(registry.find_parameter(422)->section(), "BS412");
  EXPECT_EQ(registry.find_parameter(2151)->section(), "BS412");
  EXPECT_EQ(registry.find_parameter(263)->section(), "Common");
  EXPECT_EQ(registry.find_parameter(1)->section(), "Orvalis Configuration");
  EXPECT_EQ(registry.find_parameter(2805)->section(), "Orvalis Dynamic Settings");
  EXPECT_EQ(registry.find_parameter(10255)->section(), "") << "a display has no section";
}

TEST_F(ConfigurationEntriesTest, PostAddStepsAndLayout) {
  ParameterRegistry registry(settings);
  const Parameter& spectrum_switch = *registry.find_parameter(2168);
  EXPECT_FALSE(spectrum_switch.is_visible());
  EXPECT_TRUE(spectrum_switch.is_translated());
  EXPECT_TRUE(spectrum_switch.persisted);

  // These entries are hidden and cannot be reset, but they are still persisted. Being internal
  // does not settle the other flags: 2805 below is not resettable and yet not internal.
  for (int number : {236, 495, 417, 2591}) {
    const Parameter& answer = *registry.find_parameter(number);
    EXPECT_FALSE(answer.is_visible());
    EXPECT_FALSE(answer.is_translated());
    EXPECT_TRUE(answer.internal && !answer.resettable && answer.persisted) << number;
  }
  EXPECT_TRUE(registry.find_parameter(2607)->internal);
  EXPECT_FALSE(registry.find_parameter(2607)->resettable);
  EXPECT_TRUE(registry.find_parameter(2805)->resettable == false && !registry.find_parameter(2805)->internal);
  EXPECT_TRUE(registry.find_parameter(237)->resettable && !registry.find_parameter(237)->internal);

  auto& tilt = entry<WaveformDisplayElement>(registry, 10321);
  EXPECT_FALSE(tilt.persisted);
  EXPECT_EQ(tilt.value_to_text(0), nullptr) << "its time scale is never written";
  EXPECT_EQ(tilt.layout.height, 150);
  auto& window = entry<WaveformDisplayElement>(registry, 10251);
  // A negative interval counts samples instead of seconds, so this display spans 8192 samples.
  EXPECT_FLOAT_EQ(window.interval(), -8192.0f) << "a fixed window of samples";
  EXPECT_FALSE(window.persisted);
  EXPECT_EQ(registry.find_parameter(10521)->layout.height, 150);
  EXPECT_EQ(registry.find_parameter(10255)->layout.height, 200);
  EXPECT_EQ(registry.find_parameter(10257)->layout.height, 250);
  EXPECT_EQ(registry.find_parameter(2799)->layout.width, 300);
  EXPECT_EQ(registry.find_parameter(2155)->layout.width, 50);
  EXPECT_EQ(registry.find_parameter(2151)->layout.width, 100);
  EXPECT_EQ(entry<DisplayElement>(registry, 10256).setup().flag_a, 1);
  EXPECT_EQ(entry<DisplayElement>(registry, 10255).setup().flag_b, 1);
  EXPECT_EQ(entry<DisplayElement>(registry, 10391).setup().kind, 13);

  // The references' own sizes sit at their indices, not on the entries they show.
  const int spectrum_reference = registry.index_of(2173) - 18;
  // A lookup by number returns the shown entry, so the reference is found by its distance from
  // 2173, the last entry of the group. Adding or removing an entry in between shifts that
  // distance, and these two checks then fail before the sizes are compared. Entry 10521 itself has
  // a height of 150, its reference 400.
  EXPECT_EQ(registry.entry(spectrum_reference).type_code(), TypeCode::reference);
  EXPECT_EQ(registry.entry(spectrum_reference).number(), 10521);
  EXPECT_EQ(registry.entry(spectrum_reference).layout.width, 200);
  EXPECT_EQ(registry.entry(spectrum_reference).layout.height, 400);
}

TEST_F(ConfigurationEntriesTest, LanguageChoiceUsesTheRegistryTable) {
  ParameterRegistry registry(settings);
  auto& language = entry<ChoiceParameter>(registry, 2607);
  ASSERT_EQ(language.items().size(), 1u);
  EXPECT_STREQ(language.value_text(), "Standard (English)");
  // The language choice accepts a text that matches no item: it takes kCustomKey and keeps the
  // text, so the name is written back unchanged. The operating mode below has no such key and
  // keeps its selection.
  language.set_from_text(0, "Klingon");
  EXPECT_EQ(language.selected_key(), kCustomKey);
  EXPECT_STREQ(language.value_to_text(0), "Klingon");

  auto& mode = entry<ChoiceParameter>(registry, 1545);
  mode.set_from_text(0, "Guru");
  EXPECT_EQ(mode.selected_key(), 1) << "no custom operating mode";
  auto& latency = entry<ChoiceParameter>(registry, 263);
  // The stored and the shown text of an item can differ: "8192" selects key 12, which displays
  // 4096 samples. Whoever edits the list must keep the stored text, as that is what input is
  // matched with.
  latency.set_from_text(0, "8192");
  EXPECT_EQ(latency.selected_key(), 12);
  EXPECT_STREQ(latency.display_text(0), "Latency|4096 samples");
}

}  // namespace
}  // namespace orvalis
