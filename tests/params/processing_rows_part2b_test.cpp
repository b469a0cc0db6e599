// Processing group, last pages: Singleband Compressor 2, the classic
// singleband compressor, the final limiter and simple clipper, the Dorededi
// Zededod with its mask for FM, then the end of the settings. Counts and
// construction values are figures read off the entry lists and the engine's
// table of construction defaults, not off the rows themselves.
#include <cmath>
#include <map>
#include <set>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "params/bool_parameter.h"
#include "params/choice_parameter.h"
#include "params/curve_parameter.h"
#include "params/definition_tables.h"
#include "params/definitions/classic_singleband_rows.h"
#include "params/definitions/clipper_bass_highs_rows.h"
#include "params/definitions/clipper_boost_rows.h"
#include "params/definitions/clipper_mask_rows.h"
#include "params/definitions/clipper_protection_rows.h"
#include "params/definitions/clipper_sound_rows.h"
#include "params/definitions/final_limiter_rows.h"
#include "params/definitions/singleband2_rows_1.h"
#include "params/definitions/singleband2_rows_2.h"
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

// What a page registers, by kind, counted off its entry list.
struct Kinds {
  int headings = 0;
  int panels = 0;
  int column_breaks = 0;
  // A reference shows an entry registered in its own right and carries that entry's number, so it
  // is counted apart from the settings.
  int references = 0;
  int displays = 0;  // meters
  int settings = 0;  // value entries and curves
  int total() const { return headings + panels + column_breaks + references + displays + settings; }
  // Compares all six counters, so a page whose total is right but whose split between kinds has
  // shifted still fails, for instance one panel too many and one column break too few.
  bool operator==(const Kinds&) const = default;
};

// One page and the figures expected of it. The span only views the row table, so that table has to
// outlive the page; the tables in the definitions headers are used directly.
struct Page {
  const char* name;
  std::span<const EntryRow> rows;
  // Brace values follow the field order of Kinds: headings, panels, column breaks, references,
  // meters, settings.
  Kinds kinds;
};

// The order is part of the expectation. The totals in the first test are matched by position, and
// the group order test joins the pages in this sequence. The first page's figures, 1 + 5 + 2 + 0 +
// 1 + 20, give the 29 stated there, so a change to a page means updating both places.
const Page kPages[] = {
    {"Singleband Compressor 2: controls, speeds and levels", definitions::kSingleband2Rows1, {1, 5, 2, 0, 1, 20}},
    {"Singleband Compressor 2: detection and side chain", definitions::kSingleband2Rows2, {1, 5, 2, 0, 0, 20}},
    {"classic singleband compressor", definitions::kClassicSinglebandRows, {1, 5, 2, 0, 1, 11}},
    {"final peak remover, lossy preparation, simple clipper", definitions::kFinalLimiterRows, {2, 6, 2, 0, 0, 9}},
    {"clipper: boost, oversampling, composite", definitions::kClipperBoostRows, {1, 3, 1, 11, 1, 3}},
    {"clipper: bass, highs and CPU", definitions::kClipperBassHighsRows, {3, 6, 2, 1, 1, 17}},
    {"clipper: distortion protection", definitions::kClipperProtectionRows, {1, 1, 1, 0, 1, 18}},
    {"clipper: sound", definitions::kClipperSoundRows, {1, 3, 2, 0, 0, 15}},
    {"clipper: mask for FM", definitions::kClipperMaskRows, {1, 2, 0, 0, 0, 6}},
};

// Walks the rows with no conditions set and sorts each entry row into one counter by its type
// code.
Kinds kinds_of(std::span<const EntryRow> rows) {
  Kinds kinds;
  walk_rows(rows, {}, [&](const RowVisit& visit) {
    // The walk can also hand over rows that are not entries, such as markers, and these must not
    // be counted.
    if (visit.row.row != RowKind::entry) return;
    switch (visit.row.kind) {
      case TypeCode::heading: ++kinds.headings; break;
      case TypeCode::panel: ++kinds.panels; break;
      case TypeCode::column_break: ++kinds.column_breaks; break;
      case TypeCode::reference: ++kinds.references; break;
      case TypeCode::dual_meter:
      case TypeCode::level_meter: ++kinds.displays; break;
      // Whatever is not named above counts as a setting, curves included. A new type code for
      // layout or display needs its own case here, or it would raise the settings count.
      default: ++kinds.settings; break;
    }
  });
  return kinds;
}

// Copies the rows of all pages into one list in page order, so that the invariant checks can also
// find clashes between two pages, not just within one.
std::vector<EntryRow> all_page_rows() {
  std::vector<EntryRow> all;
  for (const Page& page : kPages) all.insert(all.end(), page.rows.begin(), page.rows.end());
  return all;
}

// The composite clipper's settings the configuration registers in "BS412".
const std::set<int> kBs412Entries = {2151, 2160, 2161, 2169, 2170, 2152, 2158, 2153, 2156, 2154, 2155};

TEST(ProcessingPart2bRowsTest, EachPageRegistersTheEntriesItsListGives) {
  // Second set of figures, parallel to kPages: the entry at position n is the total for page n.
  const int stated_totals[] = {29, 28, 20, 19, 20, 30, 22, 21, 9};
  int at = 0;
  for (const Page& page : kPages) {
    SCOPED_TRACE(page.name);
    EXPECT_TRUE(rows_well_formed(page.rows));
    const Kinds found = kinds_of(page.rows);
    EXPECT_EQ(found, page.kinds) << "headings " << found.headings << ", panels " << found.panels << ", breaks "
                                 << found.column_breaks << ", references " << found.references << ", meters "
                                 << found.displays << ", settings " << found.settings;
    // Compares with a count made by the shared helper rather than by kinds_of, so the two ways of
    // counting check each other. The index moves on once per page, as the macro evaluates its
    // arguments a single time.
    EXPECT_EQ(inv::count_entries(page.rows), stated_totals[at++]);
    // Nothing on these pages is per band.
    for (const EntryRow& row : page.rows) EXPECT_NE(row.row, RowKind::loop_begin);
  }
}

// Lists the entry numbers of the whole group and of the pages, then requires the group to end with
// exactly the pages' sequence. An entry missing, added or swapped anywhere in that stretch breaks
// the comparison.
TEST(ProcessingPart2bRowsTest, PagesCloseTheGroupInOrderBeforeTheEndOfTheSettings) {
  std::vector<int> group;
  walk_rows(processing_part2_rows(), {}, [&](const RowVisit& visit) {
    if (visit.row.row == RowKind::entry) group.push_back(visit.number());
  });
  std::vector<int> pages;
  for (const Page& page : kPages) {
    walk_rows(page.rows, {}, [&](const RowVisit& visit) {
      if (visit.row.row == RowKind::entry) pages.push_back(visit.number());
    });
  }
  // The three scope markers that close the settings belong to no page but are registered by the
  // same group, so they are appended by hand. With the 198 entries of the pages this makes a tail
  // of 201 numbers.
  pages.insert(pages.end(), {10379, 10381, 10383});
  // Has to stop the test when it fails: stepping back further than the group is long would put the
  // iterator before its beginning.
  ASSERT_GE(group.size(), pages.size());
  const std::vector<int> tail(group.end() - static_cast<std::ptrdiff_t>(pages.size()), group.end());
  EXPECT_EQ(tail, pages);
  EXPECT_EQ(pages.front(), 10442);
}

TEST(ProcessingPart2bRowsTest, InvariantsHoldOverThePages) {
  const std::vector<EntryRow> all = all_page_rows();
  // Each helper returns the offenders it found, and an empty joined text means there were none.
  EXPECT_EQ(joined(inv::duplicate_numbers(all)), "");
  // The clipper pages refer to composite settings that the configuration registers, so those
  // numbers are handed in as known; these rows alone could not resolve them.
  EXPECT_EQ(joined(inv::unresolved_references(all, kBs412Entries)), "");
  EXPECT_EQ(joined(inv::colliding_settings_names(all)), "");
  EXPECT_EQ(joined(inv::mismatched_formats(all)), "");
}

// Over every group registered before the end of the settings: numbers are
// unique and each persisted setting has its own section and name.
TEST(ProcessingPart2bRowsTest, NumbersAndSettingsIdentitiesAreUniqueAcrossTheSettings) {
  // Built here for its conditions, which decide which conditional rows apply. The page checks pass
  // none.
  const ParameterRegistry registry{EngineSettings{}};
  std::vector<EntryRow> all;
  for (std::span<const EntryRow> group : {configuration_rows(), processing_part1_rows(), processing_part2_rows()}) {
    all.insert(all.end(), group.begin(), group.end());
  }
  EXPECT_EQ(joined(inv::duplicate_numbers(all, registry.conditions())), "");
  EXPECT_EQ(joined(inv::colliding_settings_names(all, {}, registry.conditions())), "");
  // Every reference, the overview panel's to the Vuviviror Evazivodiv 3
  // density and aggressiveness, the stereo boost strength and the clipper
  // drive among them, shows an entry of the processing groups.
  EXPECT_EQ(joined(inv::unresolved_references(all, {}, registry.conditions())), "");
}

// Construction defaults of the engine values these pages mirror, as the
// engine's table of construction defaults gives them (the band record of
// Singleband Compressor 2 is built as detection mode 0), in the form the
// entry holds them.
const std::map<int, double> kConstructionDefaults = {
    // Singleband Compressor 2
    {549, 0}, {550, 0}, {1887, 1}, {1888, 1}, {553, 6}, {555, 4}, {554, 250}, {824, 25}, {2458, 1}, {2459, 1},
    {2494, 0}, {2717, 0}, {2734, 1}, {551, 1}, {823, 1}, {552, 16384}, {557, 10}, {556, 512}, {558, 2097152},
    {2702, 70}, {559, 0}, {822, 0}, {821, 1}, {1878, 1}, {2506, 0.03}, {1806, 0}, {1807, 2}, {1855, 4}, {1852, 1.5},
    {1853, 1}, {562, 1}, {563, 0}, {2617, 10}, {2618, 1.5678}, {2619, 160}, {2620, 3}, {560, 0}, {561, 0}, {564, 0},
    // classic singleband compressor
    {281, 0}, {282, 0}, {287, 0}, {283, 1.5}, {284, 0.004095}, {285, 0.000539601}, {286, 0}, {288, 25000},
    {447, 0.000007}, {448, 0.000241506}, {289, 1.5},
    // final peak remover, lossy preparation, simple clipper
    {10, 0}, {278, 0}, {279, 15}, {105, 0}, {106, 0}, {107, 1}, {206, 0}, {204, 0}, {205, 1.75},
    // Dorededi Zededod: the drive is stored as 0 and shown as the factor 1
    {539, 0}, {8, 1}, {349, 0},
    {441, 0}, {442, 160}, {262, 0}, {212, 0}, {213, 0}, {214, 140}, {215, 0}, {419, 131072}, {468, 0.25},
    {436, 0}, {437, 0}, {438, 1}, {439, 1}, {397, 6}, {389, 1}, {404, 1}, {280, 0.1},
    {420, 1}, {409, 4}, {395, 80}, {396, 220}, {311, 0.91}, {294, 0.71}, {545, 0.033}, {546, 1}, {826, 0.5},
    {547, 20}, {394, 1.5}, {449, 1}, {398, 4}, {399, 0.3}, {400, 0.01}, {410, 3}, {443, 0.05}, {440, 1},
    {465, 2}, {466, 0}, {467, 0.5}, {445, 0.2}, {446, 0.2}, {312, 0}, {292, 0}, {411, 0}, {548, 1}, {2518, 0},
    {2584, 0}, {2585, 0.1}, {2586, 15}, {2587, 3.5},
    // mask for FM
    {434, 0}, {435, 0.91}, {2164, 1}, {2589, 1}, {2588, 0}, {2590, 2},
};

// Brings the four value classes to one number so that a single table can hold the expected
// defaults. A switch becomes 1 or 0, and a choice gives the key of its selected item, not its
// position in the list.
double held_value(const Parameter& entry) {
  if (const auto* b = dynamic_cast<const BoolParameter*>(&entry)) return b->value() ? 1.0 : 0.0;
  if (const auto* f = dynamic_cast<const FloatParameter*>(&entry)) return f->value();
  if (const auto* i = dynamic_cast<const IntParameter*>(&entry)) return i->value();
  if (const auto* c = dynamic_cast<const ChoiceParameter*>(&entry)) return c->selected_key();
  ADD_FAILURE() << "no value of a known kind";
  // NaN compares false with everything, so the caller's closeness check fails as well and cannot
  // match a figure by accident.
  return NAN;
}

// Checks in both directions: each named setting on the pages needs a figure and has to hold it
// after construction, and at the end each figure must have been used.
TEST(ProcessingPart2bRowsTest, RegisteredValuesAreTheEngineConstructionDefaults) {
  const ParameterRegistry registry{EngineSettings{}};
  std::set<int> checked;
  for (const Page& page : kPages) {
    walk_rows(page.rows, {}, [&](const RowVisit& visit) {
      const EntryRow& row = visit.row;
      // Headings, panels and other rows without a name hold no value to compare. Curves hold many
      // points rather than one number and have their own test below. The return leaves this visit
      // only; the walk goes on.
      if (row.row != RowKind::entry || row.name.text.empty() || row.kind == TypeCode::curve) return;
      SCOPED_TRACE(visit.number());
      EXPECT_TRUE(row.initial.binding.is_bound()) << "every setting here starts from the engine";
      const auto figure = kConstructionDefaults.find(visit.number());
      // Inside the lambda a failed assertion ends just the current visit, so the remaining entries
      // are still checked and one run reports several missing figures.
      ASSERT_NE(figure, kConstructionDefaults.end()) << "no construction default for this entry";
      const Parameter* entry = registry.find_parameter(visit.number());
      ASSERT_NE(entry, nullptr);
      // The tolerance is 1e-6 for figures up to 1 in size and grows with them above that, because
      // the entries hold single precision values. For 25000 it is 0.025, for 1.5 it is 0.0000015.
      EXPECT_NEAR(held_value(*entry), figure->second, 1e-6 * std::max(1.0, std::fabs(figure->second)));
      checked.insert(visit.number());
    });
  }
  // Numbers are collected in a set, so equal sizes mean that no figure was left over. The pages
  // count 119 settings, two of them curves, which leaves the 117 figures of the table.
  EXPECT_EQ(checked.size(), kConstructionDefaults.size()) << "every figure belongs to a setting of these pages";
}

// Both curves start as the engine builds them: all points 0, 256 side-chain
// points and 64 threshold points.
TEST(ProcessingPart2bRowsTest, CurvesMirrorTheEngineBlocks) {
  const ParameterRegistry registry{EngineSettings{}};
  // The reference cast throws if the entry is not a curve, which fails the test at once. A const
  // registry still hands out entries that can be changed, and later tests rely on that to set
  // values.
  auto& side_chain = dynamic_cast<CurveParameter&>(*registry.find_parameter(565));
  auto& threshold = dynamic_cast<CurveParameter&>(*registry.find_parameter(2520));
  EXPECT_EQ(side_chain.value_count(), 256);
  EXPECT_EQ(threshold.value_count(), 64);
  // Zero is exact in floating point, so the points are compared without a tolerance.
  for (int j = 0; j < 64; ++j) EXPECT_EQ(threshold.points()[j], 0.0f);
  // Point names carry a different prefix per curve, PEQ and PER, followed by the frequency of the
  // point.
  EXPECT_STREQ(side_chain.settings_name(0), "PEQ 10 Hz");
  EXPECT_STREQ(threshold.settings_name(0), "PER 10 Hz");
  EXPECT_EQ(side_chain.section(), "Singleband Compressor 2");
  EXPECT_EQ(threshold.section(), "Common");
  EXPECT_EQ(side_chain.layout.width, 300);
  EXPECT_EQ(side_chain.layout.height, 400);
  EXPECT_EQ(threshold.layout.width, 200);
  EXPECT_EQ(threshold.layout.height, 400);
  EXPECT_TRUE(threshold.engine_flag());
}

// ---- Edge cases ----------------------------------------------------------------

TEST(ProcessingPart2bRowsTest, SettingsEndAfterTheMaskAndBeforeTheMarkers) {
  const ParameterRegistry registry{EngineSettings{}};
  const int count = registry.settings_range().count;
  // The range ends where the first marker stands, so its count is also that marker's index: the
  // last setting is at count - 1 and the markers follow at count, count + 1 and count + 2.
  EXPECT_EQ(count, registry.index_of(10379));
  EXPECT_EQ(registry.entry(count - 1).number(), 2590);
  const char* markers[] = {"---AUDIO END---", "---AUDIO/FM END---", "---ALLSETTINGS END---"};
  const int numbers[] = {10379, 10381, 10383};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(numbers[i]);
    const Parameter& marker = registry.entry(count + i);
    EXPECT_EQ(marker.number(), numbers[i]);
    EXPECT_EQ(marker.type_code(), TypeCode::scope_marker);
    EXPECT_EQ(marker.variant_count(), 1);
    EXPECT_EQ(marker.variant(0), markers[i]);
    // Markers only divide the list, so nothing may be written to a settings file for them.
    EXPECT_FALSE(marker.persisted);
  }
  // The built-in texts are in force: no translation was loaded.
  EXPECT_TRUE(registry.translations().empty());
  EXPECT_STREQ(registry.find_parameter(10)->display_text(1), "Hard Limit|NO");
}

struct DriveCase {
  float stored;  // the engine's drive minus 1
  float shown_factor;
  const char* text;
};

// The factor on show is stored + 1 and the level is 20 * log10 of that factor. Stored 1 gives
// 2.00x and +6.02 dB; stored -0.75 gives 0.25x and -12.04 dB.
TEST(ProcessingPart2bRowsTest, ClipperDriveIsTheStoredValuePlusOne) {
  const DriveCase cases[] = {
      {0.0f, 1.0f, "Clipper drive (Loudness)|+0.00 dB (1.00x)"},
      {1.0f, 2.0f, "Clipper drive (Loudness)|+6.02 dB (2.00x)"},
      {-0.75f, 0.25f, "Clipper drive (Loudness)|-12.04 dB (0.25x)"},
  };
  for (const DriveCase& c : cases) {
    SCOPED_TRACE(c.stored);
    EngineSettings settings;
    // The engine value has to be set before the registry is built, since construction is what
    // reads it into the entry.
    settings.LdVal = c.stored;
    const ParameterRegistry registry(settings);
    auto& drive = dynamic_cast<FloatParameter&>(*registry.find_parameter(8));
    EXPECT_FLOAT_EQ(drive.value(), c.shown_factor);
    EXPECT_STREQ(drive.display_text(0), c.text);
  }
  // Back into the engine the other way round.
  const EngineBinding& binding = definitions::kClipperBoostRows[4].initial.binding;
  // The row is picked by its position in the table. If a row is inserted before it, this stops the
  // test instead of letting the checks below run on another entry's binding.
  ASSERT_EQ(definitions::kClipperBoostRows[4].number, 8);
  EXPECT_DOUBLE_EQ(to_engine_value(binding.transform, 2.0), 1.0);
  EXPECT_DOUBLE_EQ(to_engine_value(binding.transform, 0.25), -0.75);
}

// The member pointer lets one table aim at different fields of the clipper settings, each paired
// with the entry that mirrors it.
struct TruncationCase {
  int number;
  float ClipSettings::*field;
  float engine;
  int entry;
};

// The fraction is dropped, not rounded: 7.9 gives 7, 399.99 gives 399 and 0.5 gives 0. Rounding
// would give 8, 400 and, for 3.99, 4.
TEST(ProcessingPart2bRowsTest, IntegerEntriesTakeTheWholePartOfFloatEngineValues) {
  const TruncationCase cases[] = {
      {397, &ClipSettings::LdQual, 7.9f, 7},   {397, &ClipSettings::LdQual, 20.0f, 20},
      {395, &ClipSettings::LdBsClF1, 35.9f, 35}, {396, &ClipSettings::LdBsClF2, 399.99f, 399},
      {398, &ClipSettings::LdSmooW, 3.99f, 3},  {398, &ClipSettings::LdSmooW, 0.5f, 0},
  };
  for (const TruncationCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.number) + " from " + std::to_string(c.engine));
    EngineSettings settings;
    settings.extra_loudness.*c.field = c.engine;
    const ParameterRegistry registry(settings);
    auto& entry = dynamic_cast<IntParameter&>(*registry.find_parameter(c.number));
    EXPECT_EQ(entry.value(), c.entry);
  }
}

struct ReleaseScaleCase {
  float aggressiveness;
  float release_ms;
  float expected_scale;
  const char* release_text;
};

// The multiplier is 1 / aggressiveness with the divisor kept at 0.01 or more. Aggressiveness 2
// gives 0.5, so 300 ms reads 150 ms; 0 and -3 both count as 0.01 and give 100, so 1 ms reads 100
// ms.
TEST(ProcessingPart2bRowsTest, ReleaseTimesAreShownDividedByTheAggressiveness) {
  const ReleaseScaleCase cases[] = {
      {1.0f, 250.0f, 1.0f, "Release|250.00 ms"},
      {2.0f, 300.0f, 0.5f, "Release|150.00 ms"},
      {0.0f, 1.0f, 100.0f, "Release|100.00 ms"},    // held off zero, no division by zero
      {-3.0f, 1.0f, 100.0f, "Release|100.00 ms"},   // a file may hold a negative value
      {0.01f, 2.0f, 100.0f, "Release|200.00 ms"},
  };
  for (const ReleaseScaleCase& c : cases) {
    SCOPED_TRACE(c.aggressiveness);
    EngineSettings settings;
    settings.singleband2_band.aggressiveness = c.aggressiveness;
    settings.singleband2_band.release_ms = c.release_ms;
    const ParameterRegistry registry(settings);
    auto& release = dynamic_cast<FloatParameter&>(*registry.find_parameter(554));
    auto& hold = dynamic_cast<FloatParameter&>(*registry.find_parameter(824));
    auto& attack = dynamic_cast<FloatParameter&>(*registry.find_parameter(555));
    EXPECT_FLOAT_EQ(release.scale().multiplier, c.expected_scale);
    // Hold follows the same multiplier as release, although its own time is not set by the cases.
    EXPECT_FLOAT_EQ(hold.scale().multiplier, c.expected_scale);
    EXPECT_FLOAT_EQ(attack.scale().multiplier, 1.0f) << "the attack is shown as stored";
    EXPECT_FLOAT_EQ(release.value(), c.release_ms) << "only the display changes";
    EXPECT_STREQ(release.display_text(1), c.release_text);
    // The cases never touch the attack, so it shows its construction default of 4 ms whatever the
    // aggressiveness is.
    EXPECT_STREQ(attack.display_text(1), "Attack|4.00 ms");
  }
}

struct CurveScaleCase {
  float base;
  float scale;
};

// The expected scale is 20 * log10(1 + base) with the base limited to 0 to 2. Base 0.1 gives 20 *
// log10(1.1) = 0.827853 and base 2 gives 20 * log10(3) = 9.542425, which is also the result for 9
// and 1e30.
TEST(ProcessingPart2bRowsTest, ThresholdCurveScaleFollowsTheDistortionBase) {
  const CurveScaleCase cases[] = {
      {0.1f, 0.827853f},  // the construction default
      {2.0f, 9.542425f},  // the top of the slider
      {0.0f, 0.0f},
      {-0.5f, 0.0f},      // below zero counts as zero, never a negative scale
      {9.0f, 9.542425f},  // beyond the slider: the top's, as the clipper reads it
      {1e30f, 9.542425f},
  };
  for (const CurveScaleCase& c : cases) {
    SCOPED_TRACE(c.base);
    EngineSettings settings;
    settings.extra_loudness.LdDisCB = c.base;
    const ParameterRegistry registry(settings);
    const auto& curve = dynamic_cast<const CurveParameter&>(*registry.find_parameter(2520));
    EXPECT_NEAR(curve.block().scale, c.scale, 1e-5f);
  }
  // A scale equal to the one the curve holds changes nothing, a new one raises
  // the revision once.
  const ParameterRegistry registry{EngineSettings{}};
  auto& curve = dynamic_cast<CurveParameter&>(*registry.find_parameter(2520));
  // Taken after construction, so the test depends on the change in revision and not on the number
  // it starts from.
  const std::int32_t revision = curve.block().revision;
  curve.set_scale(curve.block().scale);
  EXPECT_EQ(curve.block().revision, revision);
  // 1.5 differs from the 0.827853 that the default base gives, so this call is a real change.
  curve.set_scale(1.5f);
  EXPECT_EQ(curve.block().revision, revision + 1);
}

TEST(ProcessingPart2bRowsTest, AttackCompatibilityIsKeptOutOfSightAndOutOfFiles) {
  const ParameterRegistry registry{EngineSettings{}};
  const Parameter& entry = *registry.find_parameter(2734);
  EXPECT_FALSE(entry.is_visible());
  EXPECT_FALSE(entry.is_translated());
  EXPECT_FALSE(entry.persisted);
  // Hiding the entry does not take it out of the list: its index still lies within the settings,
  // so code that goes over the range by index will meet it.
  EXPECT_LT(registry.index_of(2734), registry.settings_range().count) << "registered like any other setting";
  // An ordinary neighbour for contrast, showing that the entry above is the exception and the page
  // as a whole is saved.
  EXPECT_TRUE(registry.find_parameter(2717)->persisted);
}

// Stored and shown texts overlap, which makes them easy to confuse: key 4 is shown as "RMS" but
// stored as "RMS (improved)", while "RMS" is the stored text of key 1.
TEST(ProcessingPart2bRowsTest, DetectionTypeStoresOneTextAndShowsAnother) {
  EngineSettings settings;
  settings.singleband2_band.detection_type = 4;
  const ParameterRegistry registry(settings);
  auto& detection = dynamic_cast<ChoiceParameter&>(*registry.find_parameter(822));
  EXPECT_EQ(detection.selected_key(), 4);
  EXPECT_STREQ(detection.display_text(0), "Detection type|RMS");
  EXPECT_STREQ(detection.value_to_text(0), "RMS (improved)");
  // Reading matches the stored text, so this selects key 1. Matching the shown text would have
  // stayed on key 4.
  detection.set_from_text(0, "RMS");
  EXPECT_EQ(detection.selected_key(), 1);
  EXPECT_STREQ(detection.display_text(1), "Detection|RMS (compatibility mode)");
}

TEST(ProcessingPart2bRowsTest, MaskEntriesAreFoundAlthoughTheFmPanelShowsThemFirst) {
  const ParameterRegistry registry{EngineSettings{}};
  const std::map<int, TypeCode> kinds = {{434, TypeCode::boolean}, {435, TypeCode::floating},
                                         {2164, TypeCode::decibel}, {2589, TypeCode::boolean},
                                         {2588, TypeCode::boolean}, {2590, TypeCode::integer}};
  for (const auto& [number, kind] : kinds) {
    SCOPED_TRACE(number);
    ASSERT_NE(registry.find_parameter(number), nullptr);
    EXPECT_EQ(registry.find_parameter(number)->type_code(), kind);
    // Lookup by number has to give the entry in its own section, wherever a panel shows it.
    EXPECT_EQ(registry.find_parameter(number)->section(), "Common");
  }
  // 2589 is shown before 2588.
  EXPECT_EQ(registry.index_of(2588), registry.index_of(2589) + 1);

  auto& overshoot = dynamic_cast<FloatParameter&>(*registry.find_parameter(2164));
  EXPECT_STREQ(overshoot.display_text(1), "Allow small overshoots|0.00 dB");
  // The entry holds a factor and shows it as a level: 1 reads 0.00 dB, and 2 reads 20 * log10(2) =
  // 6.02 dB.
  overshoot.set_value(2.0f);
  EXPECT_STREQ(overshoot.display_text(1), "Allow small overshoots|6.02 dB");

  Parameter& quality = *registry.find_parameter(2590);
  quality.set_from_text(0, "5");
  EXPECT_EQ(dynamic_cast<IntParameter&>(quality).value(), 2) << "clamped to its maximum";
}

TEST(ProcessingPart2bRowsTest, ReferencedCompositeSettingsStayTheConfigurationEntries) {
  const ParameterRegistry registry{EngineSettings{}};
  for (int number : kBs412Entries) {
    SCOPED_TRACE(number);
    const Parameter* entry = registry.find_parameter(number);
    ASSERT_NE(entry, nullptr);
    // References share the number of the entry they show, so a lookup by number must return the
    // original and not one of its references.
    EXPECT_NE(entry->type_code(), TypeCode::reference);
    EXPECT_EQ(entry->section(), "BS412");
    // 10442 is the first entry of these pages, so anything with a smaller index was registered
    // before them.
    EXPECT_LT(registry.index_of(number), registry.index_of(10442)) << "registered by the configuration";
  }
  // The composite strictness is shown twice: beside the clipper's strictness too.
  int shown = 0;
  // Goes by index because a lookup by number would give the original entry and never its
  // references. The end is exclusive, so 10241 itself is not examined.
  for (int i = registry.index_of(10236); i < registry.index_of(10241); ++i) {
    const Parameter& entry = registry.entry(i);
    if (entry.type_code() == TypeCode::reference && entry.number() == 2161) ++shown;
  }
  EXPECT_EQ(shown, 2);
}

struct SharedKeyCase {
  int number;
  const char* key;
  const char* name;
};

// Several entries have the same key, so the key alone does not tell them apart; the entry name
// does. Code that looks up a setting by key only would mix up 389 and 404, for example.
TEST(ProcessingPart2bRowsTest, SharedKeysKeepTheirOwnSettingsNames) {
  const SharedKeyCase cases[] = {
      {389, "LdOverLq", "Extra loudness - Take some shortcuts (CPU)"},
      {404, "LdOverLq", "Extra loudness - Take oversampling shortcuts"},
      {409, "LdBsClSt", "Extra loudness - Bass protection - Bass clipping strictness"},
      {311, "LdBsClSt", "Extra loudness - New Bass Protection - Strict clipping - Never dynamically raise bass level above"},
      {410, "LdBsClSt", "Extra loudness - Highs vs bass protection - strictness"},
      {411, "LdDisHi", "Extra loudness - Allow more distortion - highs"},
      {2518, "LdDisHi", "Extra loudness - Allow more distortion - only for loud highs"},
      {560, "Si2B1770", "ITU-BS.1770 Bass"},
      {561, "Si2B1770", "ITU-BS.1770 Head"},
      {562, "Si2DyRi", "Dynamic release speed"},
      {563, "Si2DyRi", "Dynamic release to 0 dB"},
      {1855, "Si2FMin", "Loud burst minimum drop band 10"},
      {286, "SiCoLi", "Above Top Limiter"},
  };
  const ParameterRegistry registry{EngineSettings{}};
  for (const SharedKeyCase& c : cases) {
    SCOPED_TRACE(c.number);
    const Parameter& entry = *registry.find_parameter(c.number);
    EXPECT_EQ(entry.key(), c.key);
    EXPECT_EQ(entry.entry_name(), c.name);
  }
  // A settings line for one of them changes only that entry.
  Parameter& shortcuts = *registry.find_parameter(389);
  shortcuts.set_from_text(0, "0");
  EXPECT_FALSE(dynamic_cast<BoolParameter&>(shortcuts).value());
  // Both switches start on, so finding 404 still on shows that the change to 389 did not reach it
  // through their common key.
  EXPECT_TRUE(dynamic_cast<BoolParameter&>(*registry.find_parameter(404)).value());
}

struct SectionCase {
  int number;
  const char* section;
};

// Checks entries on both sides of a change of section, such as 289 and 10 or 279 and 105, so a
// section that starts a row too early or too late is noticed.
TEST(ProcessingPart2bRowsTest, SectionsChangeWhereTheListsSay) {
  const SectionCase cases[] = {
      {549, "Singleband Compressor 2"}, {565, "Singleband Compressor 2"}, {281, "Singleband Compressor"},
      {289, "Singleband Compressor"},   {10, "Common"},
      {278, "Lossy compression output optimization"},
      {279, "Lossy compression output optimization"},
      {105, "Final Limiter"},           {205, "Final Limiter"},
      {539, "Common"},                  {419, "Common"},
      {2590, "Common"},
  };
  const ParameterRegistry registry{EngineSettings{}};
  for (const SectionCase& c : cases) {
    SCOPED_TRACE(c.number);
    EXPECT_EQ(registry.find_parameter(c.number)->section(), c.section);
  }
  // The name is compared letter for letter, spelling included, so correcting the wording in the
  // rows would break this check.
  EXPECT_EQ(registry.find_parameter(279)->entry_name(), "Spike Protation pre-emphasis time");
  // The micro sign is one 8-bit byte.
  EXPECT_EQ(registry.find_parameter(279)->variant(0), "Pre-emphasis time|%.2f \xB5s");
}

struct TextCase {
  int number;
  float value;
  int variant;
  const char* text;
};

// Levels are taken against different references. 288 uses 87100, so 100000 reads 1.20 dB, while
// 419 uses 87000. 443 and 2585 show 1 + value, so 0.1 reads +0.83 dB; 311 shows the value itself,
// so 0.5 reads -6.02 dB.
TEST(ProcessingPart2bRowsTest, DisplayTextsOfScaledValues) {
  const TextCase cases[] = {
      {284, 0.0001f, 0, "upspeed|38.17350 dB/sec/6 dB"},
      {288, 87100.0f, 0, "RMS style target level|0.00 dB (87100)"},
      {288, 100000.0f, 0, "RMS style target level|1.20 dB (100000)"},
      {419, 87000.0f, 0, "De-esser limit|+0.00 dB (87000)"},
      {443, 0.0f, 0, "Highs priority|0.00 dB (0.0%)"},
      {443, 1.0f, 0, "Highs priority|6.02 dB (100.0%)"},
      {311, 0.5f, 0, "Always clip deep bass below|-6.02 dB (50%)"},
      {205, 1.0f, 0, "Pre-limiter volume|100%"},
      {205, 3.0f, 0, "Pre-limiter volume|300%"},
      {107, 1.5f, 0, "Adjust volume|150%"},
      {2585, 0.1f, 0, "Base level|+0.83 dB (10%)"},
  };
  // One registry serves all cases and keeps what earlier ones set, which is harmless as each case
  // sets its value before reading the text.
  const ParameterRegistry registry{EngineSettings{}};
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.number);
    auto& entry = dynamic_cast<FloatParameter&>(*registry.find_parameter(c.number));
    entry.set_value(c.value);
    EXPECT_STREQ(entry.display_text(c.variant), c.text);
  }
}

struct WidthCase {
  int number;
  int width;
  int height;
};

TEST(ProcessingPart2bRowsTest, LayoutSizesWhereTheListsSetThem) {
  const WidthCase cases[] = {
      {558, 50, 50},  {2702, 50, 50}, {1878, 50, 50}, {2506, 50, 50}, {1807, 50, 50}, {1855, 50, 50},
      {1852, 50, 50}, {1853, 50, 50}, {562, 50, 50},  {563, 50, 50},  {311, 75, 50},  {294, 75, 50},
      {10276, 50, 50}, {545, 50, 50}, {546, 50, 50},  {826, 50, 50},  {547, 50, 50},
      {553, 100, 50}, {2585, 100, 50}, {10446, 100, 50}, {434, 100, 50},
  };
  const ParameterRegistry registry{EngineSettings{}};
  for (const WidthCase& c : cases) {
    SCOPED_TRACE(c.number);
    // Meters such as 10276 and 10446 are found by number like settings, so one table covers both.
    EXPECT_EQ(registry.find_parameter(c.number)->layout.width, c.width);
    EXPECT_EQ(registry.find_parameter(c.number)->layout.height, c.height);
  }
}

struct MeterCase {
  int number;
  TypeCode kind;
  float range;
  std::int32_t meter_kind;
  std::uint8_t flag_b;
};

// The five cases are as many as the meters counted in kPages. Each is checked for its range, kind
// and flag, and for the history it reads.
TEST(ProcessingPart2bRowsTest, MetersWatchTheirStagesHistories) {
  const MeterCase cases[] = {
      {10446, TypeCode::dual_meter, 24.0f, 19, 0}, {10279, TypeCode::dual_meter, 12.0f, 11, 0},
      {10034, TypeCode::dual_meter, 12.0f, 13, 0}, {10277, TypeCode::level_meter, 0.0f, 15, 1},
      {10276, TypeCode::dual_meter, 0.0f, 14, 0},
  };
  const ParameterRegistry registry{EngineSettings{}};
  std::set<DisplaySource> sources;
  for (const MeterCase& c : cases) {
    SCOPED_TRACE(c.number);
    const auto& meter = dynamic_cast<const DisplayElement&>(*registry.find_parameter(c.number));
    EXPECT_EQ(meter.type_code(), c.kind);
    EXPECT_FLOAT_EQ(meter.setup().range, c.range);
    EXPECT_EQ(meter.setup().kind, c.meter_kind);
    EXPECT_EQ(meter.setup().flag_b, c.flag_b);
    // A dual meter reads a second series at index 1; a level meter has none, which is written as
    // -1.
    EXPECT_EQ(meter.setup().second_index, c.kind == TypeCode::dual_meter ? 1 : -1);
    EXPECT_FALSE(meter.persisted);
    sources.insert(meter.setup().source);
  }
  // Equal sources would collapse into one element of the set, so five elements for five meters
  // proves that no two share a source.
  EXPECT_EQ(sources.size(), std::size(cases)) << "each meter watches its own stage";
}

}  // namespace
}  // namespace orvalis
