// Interface element group: the counts each block states, references, numbers,
// the settings range, display formats, message texts byte for byte, and the
// layout and visibility rules under the values they read at registration.
#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "params/bool_parameter.h"
#include "params/choice_parameter.h"
#include "params/definition_tables.h"
#include "params/definitions/bottom_1_rows.h"
#include "params/definitions/bottom_1b_rows.h"
#include "params/definitions/bottom_2_rows.h"
#include "params/definitions/bottom_2b_rows_1.h"
#include "params/definitions/bottom_2b_rows_2.h"
#include "params/definitions/button_bar_rows.h"
#include "params/definitions/message_box_rows.h"
#include "params/definitions/status_bar_rows.h"
#include "params/display_element.h"
#include "params/int_parameter.h"
#include "params/layout_elements.h"
#include "params/parameter_registry.h"
#include "row_invariants.h"

namespace orvalis {
namespace ORVALIS_FILE_NAMESPACE {

using namespace definitions;

// Value-initialised conditions stand for the console edition; the sound card edition differs from
// it in the second flag alone. Tests that compare editions walk the same rows once under each.
constexpr RowConditions kConsole{};
constexpr RowConditions kSoundCards{false, true, false};

// Counts what the walk visits, not what the table spells out: a row inside a band loop counts once
// per band, and a row the conditions exclude does not count. A kind that does not occur has no
// key, so comparing whole maps also catches a kind nobody expected.
std::map<TypeCode, int> kinds_of(std::span<const EntryRow> rows, const RowConditions& conditions = kConsole) {
  std::map<TypeCode, int> kinds;
  walk_rows(rows, conditions, [&](const RowVisit& visit) {
    if (visit.row.row == RowKind::entry) ++kinds[visit.row.kind];
  });
  return kinds;
}

// Entries of the group in registration order, as the registry holds them.
struct Group {
  const ParameterRegistry& registry;
  int first;
  int count;
  const Parameter& at(int i) const { return registry.entry(first + i); }
};

// Relies on the interface group being registered last: the registry's size less the group's entry
// count is the index of its first entry. A group registered after it would shift this index and
// with it the tests that start from it.
int first_interface_index(const ParameterRegistry& registry) {
  return registry.size() - row_invariants::count_entries(interface_rows());
}

TEST(InterfaceRowsTest, EachPageRegistersTheEntriesItStates) {
  struct Page {
    const char* name;
    std::span<const EntryRow> rows;
    int console;
    int sound_cards;
  };
  const Page pages[] = {
      {"button bar", kButtonBarRows, 15, 15},   {"BOTTOM 1, 1A", kBottom1Rows, 45, 45},
      {"BOTTOM 1B forms", kBottom1bRows, 35, 35}, {"BOTTOM 2, 2A", kBottom2Rows, 13, 13},
      {"BOTTOM 2B first", kBottom2bRows1, 45, 45}, {"BOTTOM 2B second", kBottom2bRows2, 44, 44},
      {"status bar", kStatusBarRows, 8, 8},     {"message boxes", kMessageBoxRows, 11, 11},
  };
  // Only the console column is summed, because the joined rows are counted under the default
  // conditions. The eight pages give 15 + 45 + 35 + 13 + 45 + 44 + 8 + 11 = 216.
  int total = 0;
  for (const Page& page : pages) {
    SCOPED_TRACE(page.name);
    EXPECT_EQ(row_invariants::count_entries(page.rows, kConsole), page.console);
    EXPECT_EQ(row_invariants::count_entries(page.rows, kSoundCards), page.sound_cards);
    total += page.console;
  }
  EXPECT_EQ(row_invariants::count_entries(interface_rows()), total) << "the group joins exactly these pages";
}

TEST(InterfaceRowsTest, PagesHoldTheKindsTheyState) {
  using K = TypeCode;
  // The counts of each map add up to the page's total in the test above, here 1 + 3 + 3 + 6 + 1 +
  // 1 = 15. When a page gains a row, both places need the change.
  const std::map<K, int> buttons{{K::heading, 1},     {K::column_break, 3},  {K::panel, 3},
                                 {K::menu_button, 6}, {K::preset_button, 1}, {K::reference, 1}};
  EXPECT_EQ(kinds_of(kButtonBarRows), buttons);
  const std::map<K, int> bridge{{K::heading, 2},    {K::integer, 1},    {K::column_break, 2}, {K::panel, 1},
                                {K::dual_meter, 2}, {K::reference, 36}, {K::gap, 1}};
  EXPECT_EQ(kinds_of(kBottom1Rows), bridge);
  const std::map<K, int> forms{{K::heading, 3},          {K::column_break, 4},     {K::panel, 5},
                               {K::waveform_display, 2}, {K::placeholder, 2},      {K::level_meter, 1},
                               {K::reference, 18}};
  EXPECT_EQ(kinds_of(kBottom1bRows), forms);
  const std::map<K, int> second{{K::heading, 2},    {K::column_break, 2}, {K::panel, 1},
                                {K::dual_meter, 2}, {K::reference, 5},    {K::gap, 1}};
  EXPECT_EQ(kinds_of(kBottom2Rows), second);
  const std::map<K, int> status{{K::heading, 1},      {K::column_break, 1}, {K::panel, 1},         {K::status_number, 1},
                                {K::status_range, 1}, {K::status_text, 1},  {K::status_flag, 2}};
  EXPECT_EQ(kinds_of(kStatusBarRows), status);
  // The extra parentheses keep the preprocessor from splitting the macro argument at the comma
  // inside the braces.
  EXPECT_EQ(kinds_of(kMessageBoxRows), (std::map<K, int>{{K::message_box, 11}}));
}

// Builds the whole registry from default settings, afresh for each test. The members depend on
// their declaration order: the registry is constructed from the settings, and the first index is
// computed from the registry.
class FullRegistryTest : public ::testing::Test {
 protected:
  const EngineSettings settings{};
  const ParameterRegistry registry{settings};
  const int first = first_interface_index(registry);
};

TEST_F(FullRegistryTest, GroupFollowsTheProcessingGroupsOutsideTheSettings) {
  EXPECT_EQ(registry.entry(first - 1).number(), 10383) << "the last scope marker closes processing part 2";
  EXPECT_EQ(registry.entry(first).number(), 10361);
  EXPECT_EQ(registry.entry(registry.size() - 1).number(), 10609);
  // Less-or-equal, not equal, because the closing scope markers stand between the last setting and
  // this group. The range starts at index 0, so its count is also the first index outside it.
  EXPECT_LE(registry.settings_range().count, first);
  for (int i = first; i < registry.size(); ++i) {
    Parameter& entry = registry.entry(i);
    SCOPED_TRACE(entry.number());
    EXPECT_GE(i, registry.settings_range().count);
    EXPECT_EQ(entry.key(), "") << "no interface entry has a key";
  }
}

// Blocks run from their heading to the next heading; counts include the heading.
TEST_F(FullRegistryTest, BlocksHoldTheirStatedEntries) {
  std::map<std::string, int> block_sizes;
  // Empty until the first heading. An entry placed before that heading would be counted under an
  // empty name and make the comparison fail.
  std::string block;
  for (int i = first; i < registry.size(); ++i) {
    const Parameter& entry = registry.entry(i);
    if (entry.type_code() == TypeCode::heading) block = std::string(entry.variant(0));
    // Message boxes come last and have no heading of their own. Without this stop they would be
    // added to "STATUS BAR", giving 19 instead of 8.
    if (entry.type_code() == TypeCode::message_box) break;
    // The block name is switched before this line, which is why a heading counts towards the block
    // it opens.
    ++block_sizes[block];
  }
  const std::map<std::string, int> stated{
      {"BUTTONS", 15},     {"BOTTOM 1", 1},  {"BOTTOM 1A", 44}, {"BOTTOM 1B", 8},   {"BOTTOM 1BHOR", 11},
      {"BOTTOM 1BVER", 16}, {"BOTTOM 2", 1}, {"BOTTOM 2A", 12}, {"BOTTOM 2B", 89}, {"STATUS BAR", 8},
  };
  EXPECT_EQ(block_sizes, stated);
}

// A reference carries the number of the entry it shows, so looking up its own number must lead to
// that entry. The lookup has to return the real entry although the reference is registered under
// the same number.
TEST_F(FullRegistryTest, EveryReferenceShowsAnEarlierEntryNeverAReference) {
  int references = 0;
  for (int i = first; i < registry.size(); ++i) {
    const Parameter& entry = registry.entry(i);
    if (entry.type_code() != TypeCode::reference) continue;
    ++references;
    const int shown = entry.number();
    SCOPED_TRACE(shown);
    const Parameter* target = registry.find_parameter(shown);
    // An assertion that ends the test, since the lines after it dereference the target.
    ASSERT_NE(target, nullptr) << "a reference to an entry no group registers";
    EXPECT_NE(target->type_code(), TypeCode::reference);
    EXPECT_LT(registry.index_of(shown), i) << "a reference shows an entry registered before it";
  }
  // One term per page in registration order, from the button bar to the second BOTTOM 2B page, 114
  // in all. The status bar and the message boxes hold no reference.
  EXPECT_EQ(references, 1 + 36 + 18 + 5 + 28 + 26);
}

// Uniqueness is checked in two steps: within the group's own rows for both editions, then against
// the entries registered before the group.
TEST_F(FullRegistryTest, NumbersAreUniqueAcrossTheRegistry) {
  for (const RowConditions& conditions : {kConsole, kSoundCards}) {
    EXPECT_EQ(row_invariants::duplicate_numbers(interface_rows(), conditions), std::vector<std::string>{});
  }
  std::set<int> earlier;
  for (int i = 0; i < first; ++i) {
    const Parameter& entry = registry.entry(i);
    // Entries numbered -1 have no number to clash with, and a reference repeats its target's
    // number by design, so neither may enter the set.
    if (entry.number() != -1 && entry.type_code() != TypeCode::reference) earlier.insert(entry.number());
  }
  for (int number : row_invariants::mapped_numbers(interface_rows())) {
    EXPECT_FALSE(earlier.contains(number)) << number << " shadows an entry of another group";
    EXPECT_GE(number, 10000) << "interface elements are numbered from 10000";
  }
}

// Two things keep a box out of a settings file: its index lies beyond the settings range, and it
// has no value, text, name or section that could be written. The zero layout width is not the size
// of the box, which has fields of its own.
TEST_F(FullRegistryTest, MessageBoxesNeverReachSettingsFiles) {
  int boxes = 0;
  for (int i = first; i < registry.size(); ++i) {
    Parameter& entry = registry.entry(i);
    if (entry.type_code() != TypeCode::message_box) continue;
    ++boxes;
    SCOPED_TRACE(entry.number());
    EXPECT_GE(i, registry.settings_range().count);
    EXPECT_FALSE(entry.has_value());
    EXPECT_EQ(entry.value_to_text(0), nullptr);
    EXPECT_EQ(entry.entry_name(), "");
    EXPECT_EQ(entry.section(), "");
    EXPECT_EQ(entry.layout.width, 0);
    EXPECT_FALSE(entry.is_visible());
  }
  EXPECT_EQ(boxes, 11);
  // Buttons have settings names, yet lie outside the range too.
  EXPECT_EQ(registry.find_parameter(10371)->entry_name(), "Reset");
  EXPECT_GE(registry.index_of(10371), registry.settings_range().count);
}

TEST(InterfaceRowsTest, DisplayFormatsFitTheirKinds) {
  for (const RowConditions& conditions : {kConsole, kSoundCards}) {
    EXPECT_EQ(row_invariants::mismatched_formats(interface_rows(), conditions), std::vector<std::string>{});
  }
  // The check itself catches a button whose label asks for a number.
  constexpr EntryRow wrong[] = {menu_button(1, "x", {"X|%d"})};
  // Guards the two checks above, which would pass just as well if the function found nothing in
  // any table.
  EXPECT_EQ(row_invariants::mismatched_formats(wrong).size(), 1u);
}

// The number must be registered, as the lookup result is dereferenced directly. An entry of
// another kind makes the reference cast throw std::bad_cast, which fails the calling test.
const MessageBoxElement& box(const ParameterRegistry& registry, int number) {
  return dynamic_cast<const MessageBoxElement&>(*registry.find_parameter(number));
}

TEST_F(FullRegistryTest, MessageTextsKeepTheirBytes) {
  const MessageBoxElement& bs412 = box(registry, 10432);
  // The title is built from two literals because a hex escape takes in every hex digit that
  // follows it: written in one piece, the b and e of "ber" would become part of \xFC.
  EXPECT_EQ(bs412.title(), std::string("Important information about BS412 / Wichtige Informationen \xFC") + "ber BS412");
  const std::string_view body = bs412.body();
  // In UTF-8 these umlauts are two bytes starting with 0xC3, so one such byte would show that the
  // text had been converted. The exact counts below then catch umlauts that were lost or replaced.
  EXPECT_EQ(body.find('\xC3'), std::string_view::npos) << "umlauts are single Windows-1252 bytes";
  EXPECT_EQ(std::count(body.begin(), body.end(), '\xE4'), 4);
  EXPECT_EQ(std::count(body.begin(), body.end(), '\xF6'), 1);
  EXPECT_EQ(std::count(body.begin(), body.end(), '\xFC'), 5);
  // Six line feeds in a row make five empty lines. The search for seven further down sets the
  // upper limit, so together they fix the number exactly.
  EXPECT_NE(body.find("should be rare.\n\n\n\n\n\nITU-R.BS412 ist in einigen europ\xE4ischen L\xE4ndern"),
            std::string_view::npos)
      << "English and German are parted by five empty lines";
  EXPECT_EQ(body.find("\n\n\n\n\n\n\n"), std::string_view::npos);
  EXPECT_TRUE(body.starts_with("ITU-R.BS412 is a mandatory standard"));
  EXPECT_TRUE(body.ends_with("sollte selten unter -2 dB fallen."));

  // The three spaces before 512 are part of the text and must survive any reformatting of the
  // table.
  EXPECT_NE(box(registry, 10430).body().find("delay 0.023 seconds\n- Latency   512 samples: Bad quality"),
            std::string_view::npos);
  EXPECT_EQ(box(registry, 10520).body(),
            "For best audio quality on FM, enable the Composite Clipper!\n\nNotes:\n"
            "- It uses more processing power\n\nGo to Configuration -> FM Transmitter -> Composite to configure it.");
  EXPECT_EQ(box(registry, 10609).body(),
            "Do you really want to close Orvalis? If you choose YES, processing will stop!");
  EXPECT_NE(box(registry, 10434).body().find("You may need to *very* slightly adjust"), std::string_view::npos);
  EXPECT_EQ(box(registry, 10428).title(), "FM Transmitter Synchronization warning");
}

// The cases are listed in registration order, and that order is itself under test: their numbers
// are collected and compared with the order found in the registry. Sorting the table by number
// would break the test.
TEST_F(FullRegistryTest, MessageBoxesCarryTheirShapeAndFlags) {
  struct Case {
    int number;
    bool notice;
    bool offer;
    int width;
    int height;
    bool closes;
  };
  const Case cases[] = {
      {10431, true, true, 350, 160, false},  {10429, true, true, 286, 170, false},
      {10430, true, true, 350, 196, false},  {10428, true, true, 350, 256, false},
      {10434, true, false, 600, 420, false}, {10432, true, true, 640, 420, false},
      {10433, true, false, 256, 192, false}, {10520, true, true, 350, 190, false},
      {10501, false, false, 356, 136, false}, {10597, false, false, 356, 136, false},
      {10609, false, false, 400, 84, true},
  };
  std::vector<int> order;
  for (int i = first; i < registry.size(); ++i) {
    if (registry.entry(i).type_code() == TypeCode::message_box) order.push_back(registry.entry(i).number());
  }
  std::vector<int> stated;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    stated.push_back(c.number);
    const MessageBoxElement& b = box(registry, c.number);
    EXPECT_EQ(b.is_notice(), c.notice);
    EXPECT_EQ(b.offers_dont_show(), c.offer);
    // The box's own size, separate from the layout width, which stays 0 for these entries.
    EXPECT_EQ(b.box_width, c.width);
    EXPECT_EQ(b.box_height, c.height);
    EXPECT_EQ(b.closes(), c.closes);
    EXPECT_FALSE(b.dont_show_again()) << "the engine starts every don't-show switch off";
  }
  EXPECT_EQ(order, stated) << "registration order, not numeric order";
}

// One registry is built per bound box, with a single settings field set to 1, and then all eleven
// boxes are examined. Looking at the others as well reveals two swapped bindings or a field shared
// by two boxes. Boxes 10434 and 10433 are bound to none of these fields and must stay off
// throughout.
TEST(InterfaceRowsTest, BoundBoxesStartFromTheirSettingAlone) {
  using Field = std::uint8_t EngineSettings::*;
  const std::pair<int, Field> bindings[] = {
      {10431, &EngineSettings::GlobWMul}, {10429, &EngineSettings::GlobWFmQ}, {10430, &EngineSettings::GlobWLoL},
      {10428, &EngineSettings::GlobWFmS}, {10432, &EngineSettings::GlobW412}, {10520, &EngineSettings::GlobWCom},
      {10501, &EngineSettings::GlobMBRS}, {10597, &EngineSettings::GlobNDRS}, {10609, &EngineSettings::GlobWClo},
  };
  const int boxes[] = {10431, 10429, 10430, 10428, 10434, 10432, 10433, 10520, 10501, 10597, 10609};
  for (const auto& [bound, field] : bindings) {
    SCOPED_TRACE(bound);
    EngineSettings settings;
    // Set before the registry is constructed, because a box takes its starting state from the
    // settings during registration.
    settings.*field = 1;
    const ParameterRegistry registry(settings);
    for (int number : boxes) {
      const MessageBoxElement& b = box(registry, number);
      EXPECT_EQ(b.dont_show_again(), number == bound) << number;
      EXPECT_EQ(b.dont_show_at_registration(), number == bound) << number;
    }
  }
}

// Number 10428 stands in the table twice with opposite conditions. Each edition must visit exactly
// one of the two rows: with none the warning would be missing, with both the number would be
// registered twice.
TEST(InterfaceRowsTest, SynchronisationWarningIsWordedForTheEdition) {
  std::vector<std::string> titles;
  for (const RowConditions& conditions : {kConsole, kSoundCards}) {
    int found = 0;
    walk_rows(kMessageBoxRows, conditions, [&](const RowVisit& visit) {
      if (visit.number() != 10428) return;
      ++found;
      titles.emplace_back(visit.row.message_box->title);
    });
    EXPECT_EQ(found, 1);
  }
  EXPECT_EQ(titles, (std::vector<std::string>{"FM Transmitter Synchronization warning",
                                              "Sound card synchronization warning"}));
}

TEST_F(FullRegistryTest, ButtonsShowTheirLabelWithAnEmptyValue) {
  struct Case {
    int number;
    const char* shown;
    int width;
    bool visible;
  };
  // The bar separates the label from the value. A button has nothing to show after it, so the text
  // ends there, and with no items to choose from the selected index is -1.
  const Case cases[] = {{10371, "RESET|", 85, true},    {10372, "LOAD|", 85, true},   {10373, "SAVE|", 85, true},
                        {10374, "PRESET|", 245, true},  {10375, "ABOUT|", 100, true}, {10376, "HELP|", 100, true},
                        {10422, "Download|", 100, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    auto& button = dynamic_cast<ChoiceParameter&>(*registry.find_parameter(c.number));
    EXPECT_STREQ(button.display_text(0), c.shown);
    EXPECT_EQ(button.selected_index(), -1);
    EXPECT_TRUE(button.items().empty()) << "no button lists an item";
    EXPECT_EQ(button.layout.width, c.width);
    EXPECT_EQ(button.is_visible(), c.visible);
    EXPECT_TRUE(button.is_translated()) << "a language file can translate the labels";
    EXPECT_TRUE(button.has_value());
  }
  EXPECT_EQ(registry.find_parameter(10374)->type_code(), TypeCode::preset_button);
  // Display variants are chosen by index: variant 0 of the help button is the full label, variant
  // 1 the short one.
  EXPECT_STREQ(registry.find_parameter(10376)->display_text(1), "?|");
  // The button bar holds a reference numbered 237. Registering it must not displace the switch of
  // that number from the lookup.
  EXPECT_EQ(registry.find_parameter(237)->type_code(), TypeCode::boolean) << "the bypass switch, not its reference";
}

TEST_F(FullRegistryTest, HeadingsAreHiddenAndUntranslated) {
  int headings = 0;
  for (int i = first; i < registry.size(); ++i) {
    const Parameter& entry = registry.entry(i);
    if (entry.type_code() != TypeCode::heading) continue;
    ++headings;
    SCOPED_TRACE(entry.number());
    EXPECT_FALSE(entry.is_visible());
    EXPECT_FALSE(entry.is_translated());
    EXPECT_EQ(dynamic_cast<const HeadingElement&>(entry).level(), 0);
  }
  // One heading for each of the ten blocks. The two BOTTOM 2B pages share a single heading, which
  // is why they form one block of 45 + 44 = 89 entries.
  EXPECT_EQ(headings, 10);
}

// Covers the elements this group defines itself, as opposed to those it only refers to.
TEST_F(FullRegistryTest, MetersWaveformsAndGapsDefinedHere) {
  for (auto [number, mode, width] : {std::tuple{10301, 1, 1500}, std::tuple{10320, 2, 1500},
                                     std::tuple{10300, 1, 1400}, std::tuple{10319, 2, 1400}}) {
    SCOPED_TRACE(number);
    auto& meter = dynamic_cast<DualMeterElement&>(*registry.find_parameter(number));
    EXPECT_EQ(meter.type_code(), TypeCode::dual_meter);
    EXPECT_EQ(meter.overload_mode(), mode);
    EXPECT_EQ(meter.layout.width, width);
    EXPECT_EQ(meter.layout.height, 0);
    EXPECT_EQ(meter.layout.row_offset, 36);
    EXPECT_FALSE(meter.persisted);
    // Each view keeps its own change state, and a meter that has not been drawn yet must report a
    // change in all of them.
    for (int view = 0; view < kViewCount; ++view) EXPECT_TRUE(meter.value_changed(view));
  }
  for (int number : {10327, 10252}) {
    auto& display = dynamic_cast<WaveformDisplayElement&>(*registry.find_parameter(number));
    EXPECT_TRUE(display.is_enabled()) << number;
    EXPECT_FLOAT_EQ(display.interval(), 0.0125f) << "the main display's scale";
    EXPECT_EQ(display.section(), "Common");
  }
  EXPECT_EQ(registry.find_parameter(10482)->section(), "Common");
  EXPECT_FALSE(registry.find_parameter(10482)->persisted);
  for (int number : {10349, 10350}) {
    const Parameter& gap_entry = *registry.find_parameter(number);
    EXPECT_EQ(gap_entry.type_code(), TypeCode::gap);
    EXPECT_EQ(gap_entry.layout.width, 200);
    EXPECT_EQ(gap_entry.layout.height, 60);
  }
  const Parameter& third = *registry.find_parameter(10631);
  EXPECT_EQ(third.type_code(), TypeCode::level_meter);
  // The meter is registered hidden; what can appear on screen is a reference to it, whose
  // visibility follows a rule of its own.
  EXPECT_FALSE(third.is_visible());
  // 2612, 10327, 10252, 10251 and 10256 appear in all four input and output panels.
  for (int number : {2612, 10327, 10252, 10251, 10256}) {
    int seen = 0;
    // Definitions and references count alike. 10327 is one waveform display and three references
    // to it, while 2612 belongs to an earlier group and appears here as four references.
    for (int i = first; i < registry.size(); ++i) seen += registry.entry(i).number() == number ? 1 : 0;
    EXPECT_EQ(seen, 4) << number;
  }
}

TEST_F(FullRegistryTest, StatusFieldsShowTheirFormats) {
  // With no values filled in, a field returns its raw format, so the placeholders themselves are
  // compared.
  const std::tuple<int, const char*, int> fields[] = {
      {10421, "%d", 30}, {10419, "%d-%d Hz", 35}, {10420, "%s", 35}, {10424, "NO", 30}, {10423, "FM", 30}};
  for (const auto& [number, text, width] : fields) {
    SCOPED_TRACE(number);
    Parameter& field = *registry.find_parameter(number);
    EXPECT_STREQ(field.display_text(0), text);
    EXPECT_EQ(field.layout.width, width);
    EXPECT_TRUE(field.is_visible());
  }
  const auto& text_field = dynamic_cast<const StatusElement&>(*registry.find_parameter(10420));
  EXPECT_TRUE(text_field.flag);
  EXPECT_EQ(text_field.first, 50);
  EXPECT_EQ(text_field.second, -1);
  EXPECT_EQ(registry.find_parameter(10417)->layout.width, 100);
  EXPECT_EQ(dynamic_cast<const PanelElement&>(*registry.find_parameter(10417)).column_count, 2);
}

// Registers a page on its own in a registry that holds `before`, so the rules
// see the values a test sets.
class RuleRegistry {
 public:
  // The registry starts without any of the groups. Both flags are set here because the rows read
  // them while they are being registered; changing them after add_rows would leave the layout as
  // it was.
  explicit RuleRegistry(bool margin = true, bool extra_meter = false)
      : registry_(ParameterRegistry::unfilled("")) {
    registry_->interface_flags[1] = margin ? 1 : 0;
    registry_->interface_flags[2] = extra_meter ? 1 : 0;
  }
  // Must be called before add_rows for a rule to see the value. The range is 0 to 9, which suits
  // the band counts the tests pass.
  void add_int(int number, int value) {
    registry_->add(number,
                   std::make_unique<IntParameter>(registry_->scratch_texts(), number, IntRange{0, 9, 9}, value,
                                                  EntryNames{}, Texts{""}),
                   index_++);
  }
  void add_switch(int number, bool on, bool enabled) {
    auto entry = std::make_unique<BoolParameter>(registry_->scratch_texts(), number, on, EntryNames{}, Texts{""});
    // Done before the entry is moved into the registry, so that it is already in its final state
    // when the rows are registered.
    entry->set_enabled(enabled);
    registry_->add(number, std::move(entry), index_++);
  }
  void add_rows(std::span<const EntryRow> rows) { registry_->register_rows(rows, settings_, index_); }
  // The number must be registered. Entries that share a number, such as a meter and its reference,
  // cannot be told apart this way; tests reach those through position() and at().
  Parameter& find(int number) const { return *registry_->find_parameter(number); }
  // The entry registered at position `index`.
  Parameter& at(int index) const { return registry_->entry(index); }
  int size() const { return registry_->size(); }

 private:
  EngineSettings settings_{};
  std::unique_ptr<ParameterRegistry> registry_;
  // The next free position. Entries added by hand take the first ones, so after a single add the
  // page's rows start at index 1.
  int index_ = 0;
};

// The whole run must lie inside the registry. A failed position() gives -1, which is not a valid
// start.
std::vector<bool> visibility_from(const RuleRegistry& r, int from, int count) {
  std::vector<bool> shown;
  for (int i = from; i < from + count; ++i) shown.push_back(r.at(i).is_visible());
  return shown;
}

// Column groups and panels both have a column count but share no common way to read it. The
// pointer cast tries the group first; anything that is neither makes the reference cast throw.
int column_count_of(const Parameter& entry) {
  if (const auto* group = dynamic_cast<const ColumnBreakElement*>(&entry)) return group->column_count();
  return dynamic_cast<const PanelElement&>(entry).column_count;
}

// Finds the index of the first entry numbered `number` at or after `from`.
int position(const RuleRegistry& r, int number, int from = 0) {
  // Passing the index after a match finds the next entry with the same number, which is how a test
  // gets from an element to its reference.
  for (int i = from; i < r.size(); ++i) {
    if (r.at(i).number() == number) return i;
  }
  return -1;
}

// The nine band references are registered whatever the count is, and only their visibility
// changes: with n = 4, bands 0 to 3 show and 4 to 8 are hidden. The cases 0 and 9 cover both ends.
// Panel and column group stand directly before the first band, hence the offsets -1 and -2.
TEST(InterfaceRulesTest, BandMetersShowTheFirstNBands) {
  for (int n : {0, 4, 9}) {
    SCOPED_TRACE(n);
    RuleRegistry r;
    r.add_int(10569, n);
    r.add_rows(kBottom2bRows1);
    const int first_band = position(r, 2184);
    std::vector<bool> expected;
    for (int band = 0; band < 9; ++band) expected.push_back(band < n);
    EXPECT_EQ(visibility_from(r, first_band, 9), expected);
    EXPECT_EQ(r.at(first_band + 8).number(), 2192) << "nine references whatever n is";
    EXPECT_EQ(column_count_of(r.at(first_band - 1)), n) << "the panel";
    EXPECT_EQ(column_count_of(r.at(first_band - 2)), n) << "its column group";

    // The bridge applies the same rule, each reference 60 high.
    RuleRegistry bridge;
    bridge.add_int(10569, n);
    bridge.add_rows(kBottom1Rows);
    const int bridge_band = position(bridge, 2184);
    EXPECT_EQ(visibility_from(bridge, bridge_band, 9), expected);
    EXPECT_EQ(bridge.at(bridge_band).layout.height, 60);
  }
}

// Value 0 selects the classic panel, and any other value selects the second panel with that many
// bands. For s = 5 the classic entries disappear and the first five of nine band references show.
// For s = 0 the second panel has no columns and is hidden with all its bands.
TEST(InterfaceRulesTest, MultibandSelectorChoosesOnePanel) {
  for (int s : {0, 5, 9}) {
    SCOPED_TRACE(s);
    RuleRegistry r;
    r.add_int(10482, s);
    r.add_rows(kBottom2bRows2);
    const bool classic = s == 0;
    // Index 0 is the selector added above, so the page's first row is at 1.
    EXPECT_EQ(r.at(1).is_visible(), classic) << "classic column group, after the selector";
    EXPECT_EQ(r.find(10359).is_visible(), classic);
    EXPECT_EQ(visibility_from(r, position(r, 10024), 10), std::vector<bool>(10, classic));
    EXPECT_EQ(r.find(10617).is_visible(), classic);

    const int panel_at = position(r, 10478);
    EXPECT_EQ(r.at(panel_at).is_visible(), !classic);
    EXPECT_EQ(r.at(panel_at - 1).is_visible(), !classic) << "its column group";
    EXPECT_EQ(column_count_of(r.at(panel_at)), s);
    EXPECT_EQ(column_count_of(r.at(panel_at - 1)), s);
    std::vector<bool> expected;
    for (int band = 0; band < 9; ++band) expected.push_back(band < s);
    // The band references follow their panel directly, so the panel's position is enough to find
    // them.
    EXPECT_EQ(visibility_from(r, panel_at + 1, 9), expected);
    EXPECT_EQ(r.find(10618).is_visible(), !classic);
  }
}

// The classic panel needs all three conditions: the switch is registered, on and enabled. A switch
// that is on but disabled counts as off, and so does one that does not exist. The two sets of
// entries are always opposite, so exactly one panel is shown.
TEST(InterfaceRulesTest, ClassicSinglebandSwitchChoosesOnePanel) {
  struct Case {
    bool registered;
    bool on;
    bool enabled;
    bool classic;
  };
  const Case cases[] = {{true, true, true, true}, {true, false, true, false}, {true, true, false, false},
                        {false, false, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.registered) + std::to_string(c.on) + std::to_string(c.enabled));
    RuleRegistry r;
    if (c.registered) r.add_switch(281, c.on, c.enabled);
    r.add_rows(kBottom2bRows2);
    for (int number : {10352, 10619}) EXPECT_EQ(r.find(number).is_visible(), c.classic) << number;
    for (int number : {10451, 10620}) EXPECT_EQ(r.find(number).is_visible(), !c.classic) << number;
    EXPECT_EQ(r.at(position(r, 10279)).is_visible(), c.classic);
    EXPECT_EQ(r.at(position(r, 10446)).is_visible(), !c.classic);
  }
}

TEST(InterfaceRulesTest, VerticalLevelsFollowTheArrangementSwitches) {
  struct Case {
    bool margin;
    bool extra;
    int break_offset;
    int panel_offset;
    int columns;
    int first_placeholder;
    int second_placeholder;
  };
  // The extra meter adds a fifth column and takes 3 off the first placeholder, from 10 to 7 with
  // the margin and from 3 to 0 without. The second placeholder depends on the margin alone. The
  // break offset grows from 7 to 10 only when both switches are on.
  const Case cases[] = {
      {true, false, 7, 10, 4, 10, 10},
      {true, true, 10, 10, 5, 7, 10},
      {false, false, 0, 0, 4, 3, 7},
      {false, true, 0, 0, 5, 0, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.margin) + std::to_string(c.extra));
    RuleRegistry r(c.margin, c.extra);
    r.add_rows(kBottom1bRows);
    const int panel_at = position(r, 10331);
    EXPECT_EQ(r.at(panel_at - 1).layout.column_offset, c.break_offset);
    EXPECT_EQ(column_count_of(r.at(panel_at - 1)), c.columns);
    EXPECT_EQ(r.at(panel_at).layout.column_offset, c.panel_offset);
    EXPECT_EQ(column_count_of(r.at(panel_at)), c.columns);
    EXPECT_EQ(r.find(10622).layout.column_offset, c.first_placeholder);
    EXPECT_EQ(r.find(10632).layout.column_offset, c.second_placeholder);
    EXPECT_EQ(r.find(10632).is_visible(), c.extra);
    // The inner call finds the meter itself, and searching on from the next index finds its
    // reference.
    EXPECT_EQ(r.at(position(r, 10631, position(r, 10631) + 1)).is_visible(), c.extra) << "the third meter's reference";
    EXPECT_FALSE(r.find(10631).is_visible()) << "the meter itself never shows";
  }
}

TEST(InterfaceRulesTest, LowerBlockOffsetsFollowMarginA) {
  for (bool margin : {true, false}) {
    SCOPED_TRACE(margin);
    // The margin enters the offsets once, twice or not at all, so each expectation is written in
    // terms of m. With the margin the AGC column group sits at 2 * 7 + 2 = 16 and its panel at 15;
    // without it they sit at 2 and 1. The clip panel's m - 1 becomes -1 without the margin, which
    // is an expected value here.
    const int m = margin ? 7 : 0;
    RuleRegistry r(margin);
    // Both pages go into one registry because the blocks under test are spread over them.
    r.add_rows(kBottom2bRows1);
    r.add_rows(kBottom2bRows2);
    const int gate = position(r, 10328);
    EXPECT_EQ(r.at(gate - 1).layout.column_offset, m);
    EXPECT_EQ(r.at(gate).layout.column_offset, m);
    EXPECT_EQ(r.find(10614).layout.column_offset, m);
    EXPECT_EQ(r.find(10323).layout.column_offset, m);
    const int agc = position(r, 10356);
    EXPECT_EQ(r.at(agc - 1).layout.column_offset, 2 * m + 2);
    EXPECT_EQ(r.at(agc).layout.column_offset, 2 * m + 1);
    EXPECT_EQ(r.at(position(r, 10038)).layout.column_offset, 2 * m + 1);
    EXPECT_EQ(r.find(10615).layout.column_offset, m + 1);
    EXPECT_EQ(r.find(10616).layout.column_offset, m);
    const int clip = position(r, 10353);
    EXPECT_EQ(r.at(clip - 1).layout.column_offset, m - 1);
    EXPECT_EQ(r.at(clip).layout.column_offset, m - 1);
    EXPECT_EQ(r.find(10621).layout.column_offset, m - 1);
    EXPECT_EQ(r.at(clip + 2).layout.column_offset, 0) << "the clip references keep offset 0";
  }
}

// Checks the stored shape of single references. Numbers recur within the group, so a case also
// names which occurrence it means: for 10301, occurrence 0 is the dual meter itself, and 1 and 2
// are references with different shapes.
TEST_F(FullRegistryTest, ReferenceShapesOfTheLowerBlocks) {
  struct Case {
    int number;
    int occurrence;  // which entry of the group with this number, from 0
    std::uint8_t flag_a;
    std::uint8_t flag_b;
    int width;
    int height;
    // Compared with the layout's row_offset. In the plain row -1 stands in all three size columns,
    // which sets it apart from a stated 0.
    int extra;
  };
  const Case cases[] = {
      {10038, 0, 0, 1, 500, 15, -1},    // AGC level meter: plain but flag b
      {10254, 0, 1, 0, 300, 35, 0},     // azimuth display, sized without flag b
      {10253, 0, 1, 0, 200, 100, 0},    // median display
      {10301, 1, 0, 0, 3600, 0, 36},    // horizontal bar meter
      {10301, 2, 1, 0, 200, 100, 0},    // vertical meter
      {10333, 0, 1, 1, 100, 85, 0},     // noise gate band 1
      {10262, 0, 1, 1, 100, 60, 0},     // bridge: declipper
      {2612, 0, 0, 0, -1, -1, -1},      // plain
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.number) + "#" + std::to_string(c.occurrence));
    int seen = 0;
    const Parameter* found = nullptr;
    for (int i = first; i < registry.size() && found == nullptr; ++i) {
      const Parameter& entry = registry.entry(i);
      // The counter advances only when the number matches, because && skips its right side
      // otherwise. It therefore counts occurrences, not entries.
      if (entry.number() == c.number && seen++ == c.occurrence) {
        found = &entry;
      }
    }
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->type_code(), TypeCode::reference);
    EXPECT_EQ(found->layout.flag_a, c.flag_a);
    EXPECT_EQ(found->layout.flag_b, c.flag_b);
    EXPECT_EQ(found->layout.width, c.width);
    EXPECT_EQ(found->layout.height, c.height);
    EXPECT_EQ(found->layout.row_offset, c.extra);
  }
}

}  // namespace
}  // namespace orvalis
