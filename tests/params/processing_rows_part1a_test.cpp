// Processing group, first pages: the level, declipper, noise removal and
// Vudadud Ovevorad entries. Counts and defaults are checked against figures
// read off the entry tables, not against the rows themselves.
#include <cmath>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "params/bool_parameter.h"
#include "params/choice_parameter.h"
#include "params/definitions/declipper_rows.h"
#include "params/definitions/natural_dynamics_rows_1.h"
#include "params/definitions/natural_dynamics_rows_2.h"
#include "params/definitions/noise_removal_rows.h"
#include "params/definitions/processing_level_rows.h"
#include "params/definition_tables.h"
#include "params/display_element.h"
#include "params/float_parameter.h"
#include "params/int_parameter.h"
#include "params/layout_elements.h"
#include "params/parameter_registry.h"
#include "row_invariants.h"

namespace orvalis {
namespace ORVALIS_FILE_NAMESPACE {

namespace inv = row_invariants;
using inv::joined;

// Checks the first five pages of the processing group twice over: as plain row tables and as
// entries of a registry built from engine settings. The table tests walk the rows and compare
// counts, order, numbers, names, formats and defaults with figures kept here by hand. The registry
// tests build a registry, find entries by number and step to their neighbours by index, so the
// order of rows within a page is part of what they check. Settings must be changed before the
// registry is built, because it takes its values at construction.
struct Page {
  const char* name;
  std::span<const EntryRow> rows;
  int entries;  // counted off the page's tables, loops expanded
};

// Each term is one table, and a product is a loop: noise removal has 7 * 2 for seven bands of a
// gate level and its meter, 33 entries in all. The pages have to stand in the group's order, since
// the first test compares them as one running sequence. A row added to a table needs its count
// raised here.
const Page kPages[] = {
    {"processing page and levels", definitions::kProcessingLevelRows, 15 + 6},
    {"declipper", definitions::kDeclipperRows, 4 + 18 + 11 + 27 + 9 + 6 + 6 + 11},
    {"noise removal", definitions::kNoiseRemovalRows, 8 + 7 * 2 + 1 + 10},
    {"Vudadud Ovevorad, first half", definitions::kNaturalDynamicsRows1, (16 + 9 * 2) + (3 + 9 * 6) + (3 + 9 * 8) +
                                                                            (3 + 9 * 10)},
    {"Vudadud Ovevorad, second half", definitions::kNaturalDynamicsRows2, (3 + 9 * 6) + (3 + 9 * 5 + 3) + (3 + 9 * 7) +
                                                                             (3 + 9 * 8)},
};

// Shown by references here, registered by other groups: the clipper drive and
// the Vuviviror Evazivodiv 3 density and aggressiveness (processing part 2),
// the stereo boost strength (equaliser pages), the RDS TA switch and the RDS
// output display (configuration).
const std::set<int> kRegisteredElsewhere = {8, 1890, 1891, 228, 121, 10260};

TEST(ProcessingPart1aRowsTest, EachPageRegistersTheEntriesItsTablesList) {
  int total = 0;
  for (const Page& page : kPages) {
    SCOPED_TRACE(page.name);
    EXPECT_TRUE(rows_well_formed(page.rows));
    EXPECT_EQ(inv::count_entries(page.rows), page.entries);
    total += page.entries;
  }
  // The pages are the first of the group, in this order.
  const std::span<const EntryRow> group = processing_part1_rows();
  int index = 0;
  // Holds the numbers of the whole group in walking order, so that the pages can be laid over its
  // beginning.
  std::vector<int> numbers;
  walk_rows(group, {}, [&](const RowVisit& visit) { numbers.push_back(visit.number()); });
  // Stops the test if the group is too short, because the loop below indexes this vector without a
  // bounds check.
  ASSERT_GE(static_cast<int>(numbers.size()), total);
  for (const Page& page : kPages) {
    std::vector<int> own;
    walk_rows(page.rows, {}, [&](const RowVisit& visit) { own.push_back(visit.number()); });
    // The index runs on from page to page, so each page must begin exactly where the one before it
    // ended. Rows of the group behind the last page are not compared.
    for (int n : own) EXPECT_EQ(numbers[static_cast<std::size_t>(index++)], n) << page.name;
  }
  EXPECT_EQ(numbers.front(), 10177);
}

TEST(ProcessingPart1aRowsTest, InvariantsHoldOverThePages) {
  std::vector<EntryRow> all;
  // The pages are joined first, so that a number used on two pages is caught and a reference to an
  // entry on another page still resolves.
  for (const Page& page : kPages) all.insert(all.end(), page.rows.begin(), page.rows.end());
  // Comparing the joined findings with an empty text makes a failure print the offenders
  // themselves.
  EXPECT_EQ(joined(inv::duplicate_numbers(all)), "");
  EXPECT_EQ(joined(inv::unresolved_references(all, kRegisteredElsewhere)), "");
  EXPECT_EQ(joined(inv::colliding_settings_names(all)), "");
  EXPECT_EQ(joined(inv::mismatched_formats(all)), "");
}

// The invariant checks themselves catch what they are for.
TEST(ProcessingPart1aRowsTest, InvariantChecksFindBrokenRows) {
  using ES = EngineSettings;
  // Number 1 appears twice, its two entries share the name "Same" within one section, and 99 is
  // referenced without being registered. The loop adds two bands that must not count as duplicates
  // of each other, which shows that the checks expand loops.
  const EntryRow broken[] = {
      section("S"),
      value(1, "A", "Same", {"a|%d"}, Switch{}, engine<&ES::DcEnable>()),
      value(1, "B", "Same", {"b|%s %s"}, Switch{}, engine<&ES::NoisEnab>()),
      value(2, "C", "Other", {"c|%.2f dB (%ld)"}, DecibelScale{}, engine<&ES::NoisLevl>()),
      reference(99),
      band_loop(2),
      value(10, "D", banded("Band %d"), {banded("d %d|%%.1f")}, FloatScale{}, literal(0)),
      end_loop(),
  };
  EXPECT_EQ(inv::duplicate_numbers(broken).size(), 1u);
  EXPECT_EQ(inv::unresolved_references(broken, {}).size(), 1u);
  // Declaring 99 as registered elsewhere clears the finding, which is how kRegisteredElsewhere
  // works for the real pages.
  EXPECT_TRUE(inv::unresolved_references(broken, {99}).empty());
  EXPECT_EQ(inv::colliding_settings_names(broken).size(), 1u);
  EXPECT_EQ(inv::mismatched_formats(broken).size(), 3u) << joined(inv::mismatched_formats(broken));
  // One letter is given per conversion and "%%" gives none, so flags and precision do not matter
  // here.
  EXPECT_EQ(inv::conversions_of("x|%+.2f dB (%.0f%%)"), "ff");
  EXPECT_EQ(inv::conversions_of("%3.f%%"), "f");
  // A percent sign with nothing behind it is reported as "?", so a damaged format cannot pass for
  // one without conversions.
  EXPECT_EQ(inv::conversions_of("%"), "?");
}

// The Default column: the engine's construction value of every bound entry,
// band 1 first where a value differs per band. Where it disagrees with the
// engine's construction defaults, the engine's value stands and the column's
// figure is kept in kDisagreements.
const std::map<int, std::vector<double>> kDefaultColumn = {
    {6, {1}}, {7, {1}}, {540, {1}},
    {351, {0}}, {356, {0}}, {1546, {1}}, {353, {1}}, {352, {0.925}}, {367, {1}}, {363, {1}}, {366, {0}},
    {368, {-0.25}}, {369, {0.25}}, {375, {0.027777778}}, {354, {25}}, {355, {0.87}}, {358, {0.11}}, {365, {0}},
    {357, {4}}, {386, {1}}, {387, {1}}, {359, {0.97}}, {360, {0.8}}, {376, {1}}, {361, {0.67}}, {377, {1}},
    {362, {2040}}, {364, {0.45}}, {381, {1}}, {380, {0.27}}, {373, {0.31}}, {374, {0.62}}, {371, {3}},
    {372, {0.92}}, {370, {0}}, {382, {0.44}}, {383, {1.16}}, {384, {1.62}}, {385, {0.9}},
    {11, {0}}, {12, {0}}, {13, {1}}, {218, {1, 1, 1, 1, 1, 1, 1}}, {313, {0}}, {314, {0}}, {315, {25}},
    {316, {2}}, {317, {150}}, {318, {2.5}}, {319, {7.5}},
    {2176, {0}}, {2177, {0}}, {2517, {1}}, {2178, {9}}, {2179, {0.2}}, {2180, {0.61}}, {2181, {0.61}},
    {2182, {0.44}}, {10569, {0}}, {2194, {0}},
    {2264, {0.88, 0.88, 0.88, 0.88, 0.88, 0.86, 0.84, 0.82, 0.8}}, {2274, {0.2}}, {2434, {0.00001}}, {2404, {0.4}},
    {2414, {0.15, 0.15, 0.13, 0.1, 0.1, 0.1, 0.13, 0.33, 0.5}}, {2424, {1}}, {2314, {1}}, {2324, {1}}, {2334, {0}},
    {2344, {0.0157, 0.0078, 0.0062, 0.0044, 0.004, 0.0032, 0.0028, 0.0024, 0.0018}},
    {2354, {2.5, 2.6, 2.7, 2.5, 2.4, 2.3, 2.1, 1.9, 1.7}}, {2444, {3.5, 3.5, 3.5, 3.5, 3.5, 3.5, 3.5, 3.3, 2.9}},
    {2364, {0.15, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.85, 0.9}},
    {2374, {0.01, 0.02, 0.03, 0.04, 0.05, 0.06, 0.07, 0.08, 0.09}},
    {2204, {26, 59, 131, 296, 677, 1575, 3471, 7388, 14765}}, {2214, {32}}, {2224, {32}},
    {2234, {0}}, {2244, {0}}, {2254, {4, 3, 2.5, 2, 1.5, 1.2, 0.9, 0.7, 0.5}}, {2621, {10}}, {2631, {1.5678}},
    {2641, {160}}, {2651, {3}},
};

// Band values where the Default column and the engine's construction defaults
// part ways: the engine creates every Vudadud Ovevorad band with channel
// separation 0.5 and detection type 1 ("RMS", the older detector), while the
// entry tables give 0 for both. The engine is not changed to fit the table.
const std::map<int, double> kDisagreements = {{2234, 0.5}, {2244, 1}};

TEST(ProcessingPart1aRowsTest, EngineConstructionValuesMatchTheDefaultColumn) {
  // Left as constructed, since the engine's own construction values are the subject of the
  // comparison.
  const EngineSettings settings;
  // Collects the first number of every row compared, so that a loop of nine bands counts once,
  // just as it has one line in the table.
  std::set<int> checked;
  for (const Page& page : kPages) {
    walk_rows(page.rows, {}, [&](const RowVisit& visit) {
      const EntryRow& row = visit.row;
      // These rows have no figure to compare: section and loop rows, references, and entries
      // without texts.
      if (row.row != RowKind::entry || row.kind == TypeCode::reference || row.texts.count == 0) return;
      // An entry that is not bound to an engine field starts from a literal and is passed over.
      // 10569 is let through, so its literal is checked against the table.
      if (!row.initial.binding.is_bound() && row.number != 10569) return;
      // The row keeps band 1's number while the visit gives the band's own. Number 2271, for
      // example, is looked up under 2264.
      const int first = row.number;
      SCOPED_TRACE(visit.number());
      const auto column = kDefaultColumn.find(first);
      // In a lambda this assertion leaves only the current visit; the walk goes on with the next
      // row.
      ASSERT_NE(column, kDefaultColumn.end()) << "no Default figure for this entry";
      const std::vector<double>& figures = column->second;
      // A single figure holds for every band. Otherwise the band, counted from 0, picks its own:
      // 2271 is band index 7 and gets 0.82. A list that is too short makes at() throw.
      const double from_table = figures.size() == 1 ? figures[0] : figures.at(static_cast<std::size_t>(visit.band));
      const auto disagreement = kDisagreements.find(first);
      // A disagreement replaces the table's figure for all bands of the row, so 2234 to 2242 are
      // expected to read 0.5 and not 0.
      const double expected = disagreement != kDisagreements.end() ? disagreement->second : from_table;
      const double engine_value =
          row.initial.binding.is_bound() ? read_engine_number(row.initial.binding, settings, visit.band).value()
                                         : row.initial.number;
      // The tolerance is absolute up to 1 and relative above it: 0.0018 may be off by 0.000001 and
      // 14765 by about 0.015. This leaves room for single-precision values.
      EXPECT_NEAR(engine_value, expected, 1e-6 * std::max(1.0, std::fabs(expected)));
      checked.insert(first);
    });
  }
  // The lookup above fails for an entry without a figure, and this count fails for a figure
  // without an entry, so together they match both ways.
  EXPECT_EQ(checked.size(), kDefaultColumn.size()) << "every Default figure belongs to a registered entry";
}

// What the registry holds right after it is built equals the engine value it
// was read from (the default crossovers then rewrite the centre frequencies
// and RMS block sizes, so those are read from the defaults they were built with
// only where the crossovers keep them).
TEST(ProcessingPart1aRowsTest, RegisteredValuesMirrorTheEngine) {
  EngineSettings settings;
  settings.declipper.DcQual = 12.5f;
  // Engine arrays count from 0 and a band's number is the row's first number plus that index: band
  // index 4 is 2344 + 4 = 2348. In the same way the right slope at 7 is 2231, the monitor at 2 is
  // 2196 and the detection type at 6 is 2250.
  settings.nd.bands[4].punch_rise_time = 0.005f;
  settings.nd.slope_right[7] = 48.0f;
  settings.nd.monitor[2] = 1;
  settings.nd.bands[6].detection_type = 4;
  const ParameterRegistry registry(settings);
  auto float_value = [&](int number) { return dynamic_cast<FloatParameter&>(*registry.find_parameter(number)).value(); };
  EXPECT_FLOAT_EQ(float_value(354), 12.5f);
  EXPECT_FLOAT_EQ(float_value(2348), 0.005f);
  EXPECT_FLOAT_EQ(float_value(2231), 48.0f);
  EXPECT_TRUE(dynamic_cast<BoolParameter&>(*registry.find_parameter(2196)).value());
  // The neighbouring band must stay off; a binding shifted by one band would show up here.
  EXPECT_FALSE(dynamic_cast<BoolParameter&>(*registry.find_parameter(2195)).value());
  EXPECT_EQ(dynamic_cast<ChoiceParameter&>(*registry.find_parameter(2250)).selected_key(), 4);
  // This choice gives its text as the value, although the engine stores the key 4.
  EXPECT_STREQ(registry.find_parameter(2250)->value_to_text(0), "RMS (improved)");
  EXPECT_EQ(dynamic_cast<IntParameter&>(*registry.find_parameter(2178)).value(), 9);
}

// ---- Edge cases ----------------------------------------------------------------

struct LimitCase {
  // A linear factor, so 1.0 is 0 dB.
  float post_gain;
  // The limit as the engine holds it before the registry is built; limit_after is what the entry
  // shows afterwards.
  bool limit;
  bool limit_after;
  // The slider ends at 1 while the limit is on and at 10 while it is off.
  float slider_max;
  // Set where building the registry itself switched the limit off, which must be reported as a
  // change of value.
  bool limit_marked;
};

TEST(ProcessingPart1aRowsTest, PostAmplifierLimitRule) {
  const LimitCase cases[] = {
      {1.0f, true, true, 1.0f, false},    // the defaults
      {1.0f, false, false, 10.0f, false}, // exactly 0 dB does not count as above
      {1.5f, true, false, 10.0f, true},   // above 0 dB: the limit gives way
      {0.5f, false, false, 10.0f, false}, // nothing turns the limit on
  };
  // The third case shows the rule at work. A gain of 1.5 lies above a slider that ends at 1, so
  // the limit goes off, the slider reaches 10 and the gain stays at 1.5.
  for (const LimitCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.post_gain) + (c.limit ? " limited" : " open"));
    EngineSettings settings;
    settings.MainPosA = c.post_gain;
    settings.MainPosL = c.limit ? 1 : 0;
    const ParameterRegistry registry(settings);
    auto& gain = dynamic_cast<FloatParameter&>(*registry.find_parameter(7));
    auto& limit = dynamic_cast<BoolParameter&>(*registry.find_parameter(540));
    EXPECT_EQ(limit.value(), c.limit_after);
    EXPECT_FLOAT_EQ(gain.scale().slider_max, c.slider_max);
    EXPECT_FLOAT_EQ(gain.value(), c.post_gain) << "the rule never changes the gain";
    EXPECT_EQ(limit.value_changed(2), c.limit_marked);
  }
}

TEST(ProcessingPart1aRowsTest, LevelsHeadingAndOverviewReferences) {
  const ParameterRegistry registry{EngineSettings{}};
  const Parameter* heading = registry.find_parameter(10193);
  // The pointer is dereferenced right below, so the test has to end here if the heading is
  // missing.
  ASSERT_NE(heading, nullptr);
  EXPECT_FALSE(heading->is_visible());
  EXPECT_FALSE(heading->is_translated());
  // The references to 6, 7 and 540 stand before the entries and are never found.
  const int page = registry.index_of(10177);
  // The references take indices page + 3 to page + 5 and name entries that are added later. This
  // works because a reference carries just the number of its target.
  for (int offset : {3, 4, 5}) EXPECT_EQ(registry.entry(page + offset).type_code(), TypeCode::reference);
  EXPECT_EQ(registry.entry(page + 3).number(), 6);
  EXPECT_EQ(registry.entry(page + 3).layout.width, 80);
  EXPECT_EQ(registry.entry(page + 5).layout.width, 40);
  // The reference sets a width only; -1 is the height left unset.
  EXPECT_EQ(registry.entry(page + 3).layout.height, -1);
  // The lookup passes over the reference and gives the real entry, which stands further back.
  EXPECT_GT(registry.index_of(6), page + 5);
  EXPECT_EQ(registry.find_parameter(6)->type_code(), TypeCode::decibel);
  EXPECT_EQ(registry.find_parameter(6)->section(), "Common");
  // The first table of this page counts 15 entries, so the marker at page + 14 closes it.
  EXPECT_EQ(registry.index_of(10378), page + 14);
  EXPECT_EQ(registry.find_parameter(10378)->variant(0), "---AUDIO START---");
  // The gain is 1.0, and one value fills both conversions: 0 dB and 100 percent.
  EXPECT_STREQ(registry.find_parameter(7)->display_text(0), "Post amplifier|+0.00 dB (100.0%)");
}

TEST(ProcessingPart1aRowsTest, DeclipperEdgeCases) {
  const ParameterRegistry registry{EngineSettings{}};
  EXPECT_FALSE(dynamic_cast<BoolParameter&>(*registry.find_parameter(351)).value());
  // The references to the large left views come before the views themselves.
  const int views = registry.index_of(10395);
  // The reference is found by its place directly after entry 10407, because looking up its number
  // would give the view itself.
  const int references = registry.index_of(10407) + 1;
  EXPECT_LT(references, views);
  EXPECT_EQ(registry.entry(references).type_code(), TypeCode::reference);
  EXPECT_EQ(registry.entry(references).number(), 10395);
  EXPECT_EQ(registry.entry(references).layout.height, 275);
  EXPECT_EQ(registry.find_parameter(10395)->type_code(), TypeCode::curve_display);
  EXPECT_EQ(registry.find_parameter(10396)->type_code(), TypeCode::curve_display);

  auto& type = dynamic_cast<ChoiceParameter&>(*registry.find_parameter(371));
  EXPECT_EQ(type.selected_key(), 3);
  EXPECT_STREQ(type.display_text(0), "Declip if|Either");
  // Here the stored text is the key while the shown text is the label. The detection type of the
  // bands stores a text instead, so the two kinds of choice must not be read alike.
  EXPECT_STREQ(type.value_to_text(0), "3");
  type.set_from_text(0, "4");
  EXPECT_EQ(type.selected_key(), 4);
  EXPECT_STREQ(type.display_text(0), "Declip if|Both");

  Parameter& samples = *registry.find_parameter(353);
  // Positions run from 0 to 1 and not in the entry's own unit: 1.0 reads back as 100 and 0.5 as
  // 50.
  samples.set_normalized_value(0, 1.0f);
  EXPECT_STREQ(samples.value_to_text(0), "100");
  samples.set_normalized_value(0, 0.5f);
  EXPECT_STREQ(samples.value_to_text(0), "50");
  EXPECT_EQ(samples.layout.width, 50);

  EXPECT_EQ(dynamic_cast<HeadingElement&>(*registry.find_parameter(10202)).level(), 2);
  EXPECT_EQ(dynamic_cast<HeadingElement&>(*registry.find_parameter(10204)).level(), 3);
  EXPECT_EQ(dynamic_cast<HeadingElement&>(*registry.find_parameter(10203)).level(), 3);
  EXPECT_EQ(registry.find_parameter(10405)->layout.height, 300);
  EXPECT_EQ(registry.find_parameter(10397)->layout.width, 900);
  EXPECT_FALSE(registry.find_parameter(10262)->persisted);
  // The value held is 0.027777778, one thirty-sixth, and it is shown multiplied by 180 as 5.0
  // degrees.
  EXPECT_STREQ(registry.find_parameter(375)->display_text(0), "Max tilt adjustment per measurement|5.0 deg");
}

// Every curve display's master is a curve display of the same group: masters
// registered later (10405 -> 10395, 10404 -> 10392) included.
TEST(ProcessingPart1aRowsTest, CurveDisplayMastersAreDisplaysOfTheGroup) {
  std::map<int, int> master_of;
  std::set<int> displays;
  // Everything is collected before anything is checked, because a display may name a master that
  // comes later in the table.
  walk_rows(definitions::kDeclipperRows, {}, [&](const RowVisit& visit) {
    if (visit.row.kind != TypeCode::curve_display) return;
    displays.insert(visit.number());
    master_of[visit.number()] = visit.row.master_number;
  });
  EXPECT_EQ(displays.size(), 14u);
  for (const auto& [display, master] : master_of) {
    SCOPED_TRACE(display);
    // -1 means that the display has no master, so there is nothing to follow.
    if (master == -1) continue;
    EXPECT_TRUE(displays.contains(master));
    // Masters go one level deep only. A chain, where a display's master follows yet another one,
    // would fail here.
    EXPECT_EQ(master_of[master], -1) << "a master has no master of its own";
  }
  EXPECT_EQ(master_of[10405], 10395);
  EXPECT_EQ(master_of[10404], 10392);
  EXPECT_EQ(master_of[10401], 10395);
}

TEST(ProcessingPart1aRowsTest, NoiseGateBands) {
  const ParameterRegistry registry{EngineSettings{}};
  for (int band = 1; band <= 7; ++band) {
    SCOPED_TRACE(band);
    // Bands count from 1 here, so the bases lie one below the first number: levels are 218 to 224
    // and meters 10333 to 10339.
    const Parameter& level = *registry.find_parameter(217 + band);
    EXPECT_EQ(level.key(), "NoisLvl" + std::to_string(band));
    EXPECT_EQ(level.entry_name(), "Relative noise gate level - Band " + std::to_string(band));
    // The braces belong to the stored variant and are dropped from the shown text.
    EXPECT_EQ(level.variant(0), "Band {" + std::to_string(band) + "} noise level|%+.2f dB (%.2f%%)");
    EXPECT_EQ(level.layout.width, 50);
    // Each pass of the loop adds a level and then its meter, so the pair always sits side by side.
    EXPECT_EQ(registry.index_of(10332 + band), registry.index_of(217 + band) + 1);
    const auto& meter = dynamic_cast<DisplayElement&>(*registry.find_parameter(10332 + band));
    // The meter's source counts from 0, so band 1 reads source 0.
    EXPECT_EQ(meter.setup().source_index, band - 1);
    EXPECT_EQ(meter.layout.width, 50);
  }
  EXPECT_EQ(registry.find_parameter(217), nullptr);
  // The loop stops after band 7: 225 belongs to another page, if to any.
  const Parameter* after_last_band = registry.find_parameter(225);
  // A missing entry passes at once. If another page registers 225, only its key can tell that it
  // is not an eighth band.
  EXPECT_TRUE(after_last_band == nullptr || after_last_band->key() != "NoisLvl8");
  EXPECT_EQ(registry.find_parameter(10322)->layout.height, 100);
  EXPECT_EQ(registry.find_parameter(313)->section(), "FM Hiss");
  EXPECT_EQ(registry.find_parameter(13)->section(), "Noise Gate");
}

TEST(ProcessingPart1aRowsTest, NaturalDynamicsFirstHalf) {
  const ParameterRegistry registry{EngineSettings{}};
  // Keys are not unique: the two switches share one, and several rows below do the same. What
  // keeps their settings apart is the name, so it must stay distinct within a section.
  EXPECT_EQ(registry.find_parameter(2176)->key(), "Mb3Enab");
  EXPECT_EQ(registry.find_parameter(2177)->key(), "Mb3Enab");
  EXPECT_EQ(registry.find_parameter(2176)->entry_name(), "Enabled");
  EXPECT_EQ(registry.find_parameter(2177)->entry_name(), "Difference");
  for (int band = 1; band <= 9; ++band) {
    SCOPED_TRACE(band);
    // Each base is one below the row's first number, so 2403 stands for the row that starts at
    // 2404.
    for (int base : {2403, 2413, 2423}) EXPECT_EQ(registry.find_parameter(base + band)->key(), "XpSmR");
    for (int base : {2323, 2333, 2343, 2353, 2443}) EXPECT_EQ(registry.find_parameter(base + band)->key(), "XpRsLMul");
    EXPECT_EQ(registry.find_parameter(2313 + band)->key(), "Si2Diff");
    EXPECT_FALSE(registry.find_parameter(2193 + band)->persisted);
    EXPECT_FALSE(registry.find_parameter(2183 + band)->persisted);
    const auto& meter = dynamic_cast<DisplayElement&>(*registry.find_parameter(2183 + band));
    EXPECT_EQ(meter.setup().source_index, band - 1);
    EXPECT_EQ(meter.setup().kind, 20);
    EXPECT_EQ(registry.find_parameter(2263 + band)->entry_name(), "Multiplier - band " + std::to_string(band));
  }
  // A Strength column: centre-frequency reference, two values, meter and monitor references, line break.
  const int column = registry.index_of(10573) + 1;
  EXPECT_EQ(registry.entry(column).number(), 2204);
  EXPECT_EQ(registry.entry(column).layout.column_offset, 54);
  EXPECT_EQ(registry.entry(column).layout.row_break, 0);
  EXPECT_EQ(registry.entry(column).layout.width, 0);
  EXPECT_EQ(registry.entry(column + 4).number(), 2194);
  // The persisted flag belongs to the reference and not to its target: this reference to the
  // monitor switch is not stored, while the one in the bands' columns is expected to be.
  EXPECT_FALSE(registry.entry(column + 4).persisted);
  EXPECT_TRUE(registry.entry(column + 3).persisted);
  EXPECT_EQ(registry.entry(column + 6).number(), 2205);

  const Parameter& spacer = *registry.find_parameter(10569);
  EXPECT_EQ(spacer.key(), "");
  EXPECT_EQ(spacer.entry_name(), "");
  // The spacer has no key and no name but still holds one variant, so it is not an entry without
  // texts and takes part in the check of defaults.
  EXPECT_EQ(spacer.variant_count(), 1);
  EXPECT_FALSE(spacer.persisted);
  EXPECT_EQ(registry.find_parameter(2178)->layout.mode, 2);

  EXPECT_STREQ(registry.find_parameter(2344)->display_text(0), "Rise Time|0.0157 s (32Hz)");
}

TEST(ProcessingPart1aRowsTest, NaturalDynamicsBandsColumns) {
  const ParameterRegistry registry{EngineSettings{}};
  // The outermost bands have no neighbour on that side, so these two numbers stay unused although
  // they lie within the rows' number range.
  EXPECT_EQ(registry.find_parameter(2214), nullptr) << "band 1 has no left slope";
  EXPECT_EQ(registry.find_parameter(2232), nullptr) << "band 9 has no right slope";
  for (int band = 1; band <= 9; ++band) {
    SCOPED_TRACE(band);
    // A column is five entries from here on: centre frequency, left slope, right slope, monitor
    // reference and column break. The offsets below rely on that order.
    const int first = registry.index_of(2203 + band);
    char key[16];
    // The band is padded to two digits, so band 1 has the key "Mb3Frq01".
    std::snprintf(key, sizeof key, "Mb3Frq%02d", band);
    EXPECT_EQ(registry.entry(first).key(), key);
    EXPECT_EQ(registry.entry(first).layout.width, 120);
    EXPECT_EQ(registry.entry(first).section(), "Vudadud Ovevorad 2");
    const Parameter& second = registry.entry(first + 1);
    const Parameter& third = registry.entry(first + 2);
    // An empty entry fills the place of a missing slope, so the columns of bands 1 and 9 have the
    // same five entries as the others and stay aligned.
    EXPECT_EQ(second.type_code(), band == 1 ? TypeCode::empty : TypeCode::floating);
    EXPECT_EQ(third.type_code(), band == 9 ? TypeCode::empty : TypeCode::floating);
    if (band > 1) {
      EXPECT_EQ(second.number(), 2213 + band);
    }
    if (band < 9) {
      EXPECT_EQ(third.number(), 2223 + band);
    }
    EXPECT_EQ(second.layout.width, 90);
    EXPECT_EQ(third.layout.width, 90);
    EXPECT_EQ(registry.entry(first + 3).number(), 2193 + band);
    EXPECT_EQ(registry.entry(first + 3).layout.width, 100);
    // The monitor entry itself is not stored, so a set flag here also shows that this is a
    // reference to it.
    EXPECT_TRUE(registry.entry(first + 3).persisted);
    EXPECT_EQ(registry.entry(first + 4).type_code(), TypeCode::column_break);
    const auto& centre = dynamic_cast<FloatParameter&>(registry.entry(first));
    EXPECT_TRUE(centre.has_negative_curve());
    EXPECT_FLOAT_EQ(centre.scale().exponent, 3.0f);
    EXPECT_FLOAT_EQ(centre.scale().range, 44100.0f);
    // The slider ends at 24000 although the scale's range is 44100, so the two limits must be kept
    // apart.
    EXPECT_FLOAT_EQ(centre.scale().slider_max, 24000.0f);
  }
  // The number in braces is the neighbouring band, not the entry's own: band 2's left slope names
  // band 1, and band 8's right slope names band 9.
  EXPECT_EQ(registry.find_parameter(2215)->variant(0), "Slope from {1}|%.0f dB/oct");
  EXPECT_EQ(registry.find_parameter(2215)->entry_name(), "Steepness left band 2");
  EXPECT_EQ(registry.find_parameter(2231)->variant(1), "To {9}|%.0f dB/oct");
  EXPECT_EQ(registry.find_parameter(2231)->entry_name(), "Steepness right band 8");
  EXPECT_EQ(registry.find_parameter(10566)->layout.width, 400);
  EXPECT_EQ(registry.find_parameter(10566)->layout.height, 450);

  // The detection choice writes its text and shows its second text.
  auto& detection = dynamic_cast<ChoiceParameter&>(*registry.find_parameter(2244));
  // The stored and shown texts overlap but do not agree. Stored "RMS" selects key 1, shown as "RMS
  // (compatibility mode)", while stored "RMS (improved)" selects key 4, shown as plain "RMS".
  // Reading a shown text back as a stored one would therefore pick the wrong detector.
  detection.set_from_text(0, "RMS");
  EXPECT_EQ(detection.selected_key(), 1);
  EXPECT_STREQ(detection.display_text(0), "Detection type|RMS (compatibility mode)");
  detection.set_from_text(0, "RMS (improved)");
  EXPECT_EQ(detection.selected_key(), 4);
  EXPECT_STREQ(detection.display_text(0), "Detection type|RMS");
  EXPECT_FLOAT_EQ(dynamic_cast<FloatParameter&>(*registry.find_parameter(2641)).scale().range, 1.0f);
}

}  // namespace
}  // namespace orvalis
