// Processing group, part 2, first pages: Vuviviror Evazivodiv 3, the classic
// multiband compressor, the band-pass, bass boost and phase rotation. Counts,
// orders and defaults are figures read off the entry lists, not off the rows.
#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "params/bool_parameter.h"
#include "params/choice_parameter.h"
#include "params/curve_parameter.h"
#include "params/definition_tables.h"
#include "params/definitions/bass_boost_rows.h"
#include "params/definitions/classic_multiband_rows.h"
#include "params/definitions/mb3_band_behaviour_rows.h"
#include "params/definitions/mb3_band_detection_rows.h"
#include "params/definitions/mb3_band_speed_rows.h"
#include "params/definitions/mb3_page_rows.h"
#include "params/definitions/output_bandpass_rows.h"
#include "params/definitions/phase_rotation_rows.h"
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

// Checks eight pages of parameter rows at two levels. The table tests walk the row spans in kPages
// through walk_rows, which expands band loops, and compare counts, numbers, order and engine
// defaults with figures written here by hand. The registry tests fill an EngineSettings first,
// build a ParameterRegistry from it, then look entries up by number or by position. Numbers tie
// the two levels together: a band's entry is the loop's base number plus the band offset, so a
// renumbered row shows up in several tests at once.
struct Page {
  const char* name;
  std::span<const EntryRow> rows;
  int entries;  // counted off the entry lists, loops expanded
};

// Main rows, then the band rows of each group (nine bands for Vuviviror
// Evazivodiv 3, ten for the classic multiband).
const Page kPages[] = {
    {"Vuviviror Evazivodiv 3: page, main controls, overview", definitions::kMb3PageRows, 29 + 9 * 3},
    {"Vuviviror Evazivodiv 3: speeds and levels", definitions::kMb3BandSpeedRows, (3 + 9 * 8) + (3 + 9 * 10)},
    {"Vuviviror Evazivodiv 3: behaviour, bursts, slopes", definitions::kMb3BandBehaviourRows,
     (3 + 9 * 9) + (3 + 9 * 9) + (3 + 9 * 5 + 3)},
    {"Vuviviror Evazivodiv 3: detection and tweaks", definitions::kMb3BandDetectionRows, (3 + 9 * 9) + (3 + 9 * 8)},
    {"classic multiband", definitions::kClassicMultibandRows, 35 + 10 * 7},
    {"output band-pass", definitions::kOutputBandpassRows, 14},
    {"bass boost", definitions::kBassBoostRows, 18},
    {"phase rotation and shaping", definitions::kPhaseRotationRows, 22},
};

// Flattens a page into entry numbers. A row inside a band loop is visited once per band, and
// visit.number() is the number for that band, so such a row contributes several numbers here. Rows
// of other kinds are dropped.
std::vector<int> numbers_of(std::span<const EntryRow> rows) {
  std::vector<int> numbers;
  walk_rows(rows, {}, [&](const RowVisit& visit) {
    if (visit.row.row == RowKind::entry) numbers.push_back(visit.number());
  });
  return numbers;
}

// The settings of a page in registration order (entries with a settings name).
std::vector<int> settings_of(std::span<const EntryRow> rows) {
  std::vector<int> numbers;
  // The extra test on the settings name drops meters, breaks and other layout entries. A name does
  // not mean the entry is saved: the monitors pass this filter although their persisted flag is
  // off, which the last test has to allow for.
  walk_rows(rows, {}, [&](const RowVisit& visit) {
    if (visit.row.row == RowKind::entry && !visit.row.name.text.empty()) numbers.push_back(visit.number());
  });
  return numbers;
}

// The count is taken after loop expansion, so the first page must give 29 + 9 * 3 = 56 although
// its table holds fewer rows. A row moved into or out of a band loop changes the total by the
// number of bands, not by one.
TEST(ProcessingPart2aRowsTest, EachPageRegistersTheEntriesItsListGives) {
  for (const Page& page : kPages) {
    SCOPED_TRACE(page.name);
    EXPECT_TRUE(rows_well_formed(page.rows));
    EXPECT_EQ(inv::count_entries(page.rows), page.entries);
  }
}

// The pages open part 2, in this order; the group ends with the end of the
// settings and the three closing markers.
TEST(ProcessingPart2aRowsTest, PagesOpenTheGroupInOrder) {
  // Two parallel lists: kinds[i] is the row kind of group[i]. Both are filled for every visit,
  // whatever its kind, because the end of the settings is a row kind of its own and would be lost
  // in numbers_of.
  std::vector<int> group;
  std::vector<RowKind> kinds;
  walk_rows(processing_part2_rows(), {}, [&](const RowVisit& visit) {
    group.push_back(visit.number());
    kinds.push_back(visit.row.row);
  });
  // One running position goes through all pages, so they must follow each other without a gap. As
  // the group list keeps every visited row and numbers_of only the entries, a row of another kind
  // between or inside the pages would shift all later comparisons.
  std::size_t at = 0;
  for (const Page& page : kPages) {
    for (int number : numbers_of(page.rows)) {
      ASSERT_LT(at, group.size());
      EXPECT_EQ(group[at++], number) << page.name;
    }
  }
  // The positions below are counted back from an unsigned size, so a shorter list would wrap
  // around to a huge index. The assertion ends the test before that can happen.
  ASSERT_GE(group.size(), 4u);
  EXPECT_EQ(kinds[kinds.size() - 4], RowKind::settings_end);
  EXPECT_EQ(group[group.size() - 3], 10379);
  EXPECT_EQ(group[group.size() - 2], 10381);
  EXPECT_EQ(group[group.size() - 1], 10383);
}

TEST(ProcessingPart2aRowsTest, InvariantsHoldOverThePages) {
  // The pages are joined before they are checked because the rules span pages: the slope rows
  // refer to frequencies registered with the speeds, and the speeds refer to meters of the
  // overview. Checked page by page, such references would count as unresolved and a number used on
  // two pages would go unnoticed.
  std::vector<EntryRow> all;
  for (const Page& page : kPages) all.insert(all.end(), page.rows.begin(), page.rows.end());
  EXPECT_EQ(joined(inv::duplicate_numbers(all)), "");
  // Every reference shows an entry of these pages.
  EXPECT_EQ(joined(inv::unresolved_references(all, {})), "");
  EXPECT_EQ(joined(inv::colliding_settings_names(all)), "");
  EXPECT_EQ(joined(inv::mismatched_formats(all)), "");
}

// The settings come in the order the lists give, not in number order.
TEST(ProcessingPart2aRowsTest, SettingsComeInListOrder) {
  EXPECT_EQ(settings_of(definitions::kOutputBandpassRows), (std::vector<int>{98, 100, 243, 379, 407, 408, 99, 1884}));
  EXPECT_EQ(settings_of(definitions::kBassBoostRows),
            (std::vector<int>{244, 245, 529, 247, 248, 249, 250, 252, 251, 253}));
  EXPECT_EQ(settings_of(definitions::kPhaseRotationRows),
            (std::vector<int>{257, 2455, 258, 259, 260, 261, 332, 333, 1894, 1895}));
  const std::vector<int> classic = settings_of(definitions::kClassicMultibandRows);
  const std::vector<int> head{33, 34, 91, 92, 90, 85, 290, 405, 455, 456, 406, 334, 331, 87, 88, 89, 93, 94, 95};
  // Each classic band has seven entries but six settings, since its closing meter has no settings
  // name: 19 + 10 * 6 = 79. This has to be an assertion, because the slices below step through the
  // vector by these sizes.
  ASSERT_EQ(classic.size(), head.size() + 60);
  EXPECT_EQ(std::vector<int>(classic.begin(), classic.begin() + 19), head);
  for (int band = 1; band <= 10; ++band) {
    SCOPED_TRACE(band);
    // Band 2 starts at 19 + 6 = 25 and must read 321, 76, 36, 46, 56, 66. The frequency comes
    // first in each band although its number is the highest of the six.
    const std::size_t at = 19 + static_cast<std::size_t>(band - 1) * 6;
    EXPECT_EQ(std::vector<int>(classic.begin() + at, classic.begin() + at + 6),
              (std::vector<int>{319 + band, 74 + band, 34 + band, 44 + band, 54 + band, 64 + band}));
  }
  const std::vector<int> main = settings_of(definitions::kMb3PageRows);
  // Only the start of the list is compared: the fifteen group settings and then 1535, the first of
  // the nine monitors that the overview loop registers.
  EXPECT_EQ(std::vector<int>(main.begin(), main.begin() + 16),
            (std::vector<int>{828, 1890, 1891, 830, 831, 1804, 1805, 1882, 829, 1879, 1880, 1881, 1866, 2480, 1893,
                              1535}));
}

// ---- The engine's construction values ---------------------------------------

// What the engine starts from: the construction defaults of the engine's
// switches and records, band 1 first where a value differs per band. The
// entries read them; these figures are the check.
const std::map<int, std::vector<double>> kConstructionDefaults = {
    // Vuviviror Evazivodiv 3, group values.
    {828, {0}}, {1890, {1}}, {1891, {1}}, {830, {1}}, {831, {1}}, {1804, {1}}, {1805, {1}}, {1882, {1}},
    {829, {5}}, {1879, {0.4}}, {1880, {0.71}}, {1881, {0.71}}, {2480, {0.54}}, {1893, {0}}, {1535, {0}},
    // Per band (every band the same, detection mode 2).
    {833, {60, 150, 500, 2000, 10000, 12000, 15000, 20000, 22000}}, {903, {3}}, {913, {4}}, {923, {250}},
    {933, {25}}, {893, {8192}}, {943, {10}}, {953, {512}}, {963, {2097152}}, {2703, {70}}, {863, {1}},
    {2460, {1}}, {2470, {1}}, {2495, {0}}, {2718, {0}}, {2735, {1}}, {1810, {0}}, {1820, {2}}, {1830, {1.5}},
    {1840, {1}}, {1856, {4}}, {983, {32}}, {993, {32}}, {853, {0}}, {873, {0}}, {883, {1}}, {1867, {1}},
    {2507, {0.03}}, {2661, {10}}, {2671, {1.5678}}, {2681, {160}}, {2691, {3}},
    // Classic multiband.
    {33, {0}}, {34, {0}}, {91, {0}}, {92, {0}}, {90, {1}}, {85, {1}}, {290, {1}}, {405, {1}}, {455, {4}},
    {456, {7}}, {406, {0}}, {334, {1}}, {331, {0.3}}, {87, {0}}, {88, {0}}, {89, {0}}, {93, {1}}, {94, {0.0007}},
    {95, {2.5}},
    {320, {43.06640625, 86.1328125, 172.265625, 344.53125, 689.0625, 1378.125, 2756.25, 5512.5, 10000, 15000}},
    {75, {1}}, {35, {6270, 7290, 7290, 7120, 7120, 6780, 5420, 3560, 2200, 1190}}, {45, {0.00005}},
    {55, {0.0004}}, {65, {3, 3, 2.5, 2, 2, 2, 2, 2, 2, 2}},
    // Output filter, bass boost, phase rotation and shaping.
    {98, {0}}, {100, {20}}, {243, {0}}, {379, {6}}, {407, {1}}, {408, {1}}, {99, {15000}}, {1884, {1}},
    {244, {0}}, {245, {0}}, {529, {1}}, {247, {0}}, {248, {120}}, {249, {120}}, {250, {250}}, {252, {1}},
    {251, {1.5}}, {253, {1}},
    {257, {0}}, {2455, {0}}, {258, {700}}, {259, {1400}}, {260, {4}}, {261, {0.98}}, {332, {128}}, {333, {32}},
    {1894, {0}},
};

TEST(ProcessingPart2aRowsTest, EngineConstructionValuesMatchTheDefaults) {
  // Left untouched, so every value read through a binding is what the constructor put there.
  const EngineSettings settings;
  std::set<int> checked;
  for (const Page& page : kPages) {
    walk_rows(page.rows, {}, [&](const RowVisit& visit) {
      const EntryRow& row = visit.row;
      // Entries without a binding have no engine value to compare, which is why 1866 has no figure
      // in the table. The curve is passed over as well, as it has no single number to read.
      if (row.row != RowKind::entry || !row.initial.binding.is_bound()) return;
      if (row.kind == TypeCode::curve) return;
      SCOPED_TRACE(visit.number());
      // The lookup uses the row's own base number, not the number of the visited band, so all
      // bands of a loop share one line of figures. That is why 983 is a key although no entry 983
      // is registered: the left slopes start one band later, at 984.
      const auto figures = kConstructionDefaults.find(row.number);
      // Inside the lambda this assertion leaves only the current visit. The walk goes on with the
      // next row, so one run reports every entry that lacks a figure.
      ASSERT_NE(figures, kConstructionDefaults.end()) << "no construction figure for this entry";
      const std::vector<double>& column = figures->second;
      // A single figure stands for all bands; otherwise the zero-based band picks its own. For
      // base number 833, band index 2 expects 500. A list that is too short makes at() throw
      // instead of reading past its end.
      const double expected = column.size() == 1 ? column[0] : column.at(static_cast<std::size_t>(visit.band));
      const double engine_value = read_engine_number(row.initial.binding, settings, visit.band).value();
      // The tolerance grows with the figure but never falls below 1e-6: 22000 may differ by 0.022,
      // 0.4 by 0.000001. Exact equality would fail, because a float holding 0.4 is not equal to
      // the double 0.4.
      EXPECT_NEAR(engine_value, expected, 1e-6 * std::max(1.0, std::fabs(expected)));
      checked.insert(row.number);
    });
  }
  // Everything in the set was found in the table, so equal sizes mean that both hold the same
  // numbers. A figure whose row was removed or lost its binding would otherwise stay behind
  // unnoticed.
  EXPECT_EQ(checked.size(), kConstructionDefaults.size()) << "every figure belongs to a bound entry";
}

// The registry holds what the engine holds (the default crossovers rewrite
// the Vuviviror Evazivodiv 3 frequencies and block sizes afterwards, so those
// are left out).
TEST(ProcessingPart2aRowsTest, RegisteredValuesMirrorTheEngine) {
  // Each value differs from its construction default, so a registry that ignored the settings and
  // showed defaults would fail. Bands other than the first are used on purpose, to catch an entry
  // that reads band 1 for every band.
  EngineSettings settings;
  settings.mb3.bands[3].ratio = 7.0f;
  settings.mb3.bands[8].smoothing_bass_power = 5;
  settings.mb3.bands[6].detection_type = 4;
  settings.mb3.monitor[2] = 1;
  settings.mb3.slope_left[1] = 48.0f;
  settings.mb3.slope_right[0] = 12.0f;
  settings.mb3.band_count = 7;
  settings.multiband_compressor.MbVoicB2 = 9;
  settings.bass_boost.BbClp = 2.0f;
  settings.low_latency.MbIBack = 200;
  settings.phase_rotator.PrSmoot = 0.95f;
  settings.output_filter.highpass_hz = 40.0f;
  settings.BpPlMode = 2;
  settings.PhEqOn = 1;
  const ParameterRegistry registry(settings);
  // The reference cast also checks the kind of the entry: a number that belongs to another type
  // throws std::bad_cast. Numbers passed here must exist, as the pointer is followed straight
  // away.
  auto float_value = [&](int number) { return dynamic_cast<FloatParameter&>(*registry.find_parameter(number)).value(); };
  auto int_value = [&](int number) { return dynamic_cast<IntParameter&>(*registry.find_parameter(number)).value(); };
  // Engine arrays count from zero and numbers from the loop's base, so bands[3] is 903 + 3 = 906.
  // In the same way bands[8] gives 2691 + 8 = 2699, bands[6] gives 873 + 6 = 879 and monitor[2]
  // gives 1535 + 2 = 1537.
  EXPECT_FLOAT_EQ(float_value(906), 7.0f);
  // The first band was not touched and must still show its default, which proves that the new
  // ratio went to one band only.
  EXPECT_FLOAT_EQ(float_value(903), 3.0f);
  EXPECT_EQ(int_value(2699), 5);
  EXPECT_EQ(dynamic_cast<ChoiceParameter&>(*registry.find_parameter(879)).selected_key(), 4);
  EXPECT_TRUE(dynamic_cast<BoolParameter&>(*registry.find_parameter(1537)).value());
  // The monitor next to the one switched on stays off.
  EXPECT_FALSE(dynamic_cast<BoolParameter&>(*registry.find_parameter(1536)).value());
  EXPECT_FLOAT_EQ(float_value(984), 48.0f);
  EXPECT_FLOAT_EQ(float_value(993), 12.0f);
  EXPECT_EQ(int_value(829), 7);
  EXPECT_EQ(int_value(456), 9);
  EXPECT_FLOAT_EQ(float_value(251), 2.0f);
  EXPECT_EQ(int_value(332), 200);
  EXPECT_FLOAT_EQ(float_value(261), 0.95f);
  EXPECT_FLOAT_EQ(float_value(100), 40.0f);
  EXPECT_EQ(dynamic_cast<ChoiceParameter&>(*registry.find_parameter(243)).selected_key(), 2);
  EXPECT_TRUE(dynamic_cast<BoolParameter&>(*registry.find_parameter(1894)).value());
}

// ---- Edge cases ----------------------------------------------------------------

// The classic multiband's band b reads slot b of the engine's arrays; slot 0
// belongs to no band.
TEST(ProcessingPart2aRowsTest, ClassicBandsReadTheSlotOfTheirNumber) {
  EngineSettings settings;
  // Every slot gets a value that tells its index, slot 0 included. If band 1 read slot 0 it would
  // show 100 instead of 101, and the test would say which slot was read.
  for (int slot = 0; slot < MultibandCompressorSettings::kSlots; ++slot) {
    settings.multiband_compressor.MbMaxB[slot] = 100.0f + static_cast<float>(slot);
    settings.multiband_compressor.MbFrqB[slot] = 1000.0f + static_cast<float>(slot);
    settings.multiband_compressor.MbUp_B[slot] = 0.001f * static_cast<float>(slot);
  }
  const ParameterRegistry registry(settings);
  for (int band = 1; band <= 10; ++band) {
    SCOPED_TRACE(band);
    // For band 3 this reads number 37 and expects 103; the frequency is number 322 with 1003, and
    // the third value is number 47 with 0.003.
    EXPECT_FLOAT_EQ(dynamic_cast<FloatParameter&>(*registry.find_parameter(34 + band)).value(),
                    100.0f + static_cast<float>(band));
    EXPECT_FLOAT_EQ(dynamic_cast<FloatParameter&>(*registry.find_parameter(319 + band)).value(),
                    1000.0f + static_cast<float>(band));
    EXPECT_FLOAT_EQ(dynamic_cast<FloatParameter&>(*registry.find_parameter(44 + band)).value(),
                    0.001f * static_cast<float>(band));
  }
  // Number 34, where a band 0 would stand, is the difference switch.
  EXPECT_EQ(registry.find_parameter(34)->type_code(), TypeCode::boolean);
}

// One clip position as the engine holds it and what the registry makes of it. The value 20 is the
// border: the entry is enabled only for positions from 0 up to, but not including, 20.
struct ClipCase {
  float engine;
  float registered;
  bool enabled;
};

TEST(ProcessingPart2aRowsTest, ClassicClipCheck) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const ClipCase cases[] = {
      {-3.0f, 20.0f, false},  // negative: off
      {nan, 20.0f, false},    // not a number: off
      {19.99f, 19.99f, true}, // the last position that clips
      {20.0f, 20.0f, false},  // off as it is
      {25.0f, 25.0f, false},  // above off stays as it is
      {0.5f, 0.5f, true},
      {0.0f, 0.0f, true},     // zero is not negative
  };
  for (const ClipCase& c : cases) {
    SCOPED_TRACE(c.engine);
    EngineSettings settings;
    // Slot 4 belongs to band 4, whose clip entry is 64 + 4 = 68. A negative position or a NaN is
    // replaced by 20, while 25 keeps its value; all three end up disabled. NaN needs its own case
    // because every ordered comparison with it is false.
    settings.multiband_compressor.MbClpB[4] = c.engine;
    // The clip levels can be operated only while the classic compressor and
    // its band clipping are on; the check then decides.
    settings.MbEnable = 1;
    settings.multiband_compressor.MbEnClip = 1;
    const ParameterRegistry registry(settings);
    auto& clip = dynamic_cast<FloatParameter&>(*registry.find_parameter(68));
    EXPECT_FLOAT_EQ(clip.value(), c.registered);
    EXPECT_EQ(clip.is_enabled(), c.enabled);
    // The neighbours keep their defaults and stay enabled.
    EXPECT_TRUE(registry.find_parameter(67)->is_enabled());
    // Band 5 is still at 2, the fifth figure of its line in the defaults table, so the check on
    // band 4 has not spilled over into the next slot.
    EXPECT_FLOAT_EQ(dynamic_cast<FloatParameter&>(*registry.find_parameter(69)).value(), 2.0f);
  }
}

// Keys and texts count the classic bands 1..10, settings names -1..8.
TEST(ProcessingPart2aRowsTest, ClassicBandNamesPrintFromTheShiftedIndex) {
  const ParameterRegistry registry{EngineSettings{}};
  // Three texts made from one band index, each with its own shift. For band 10 the key ends in 10,
  // the settings name in 8, and the displayed text has the number padded to two places, so that {
  // 1} and {10} have the same length.
  struct NameCase {
    int band;
    const char* key;
    const char* name;
    const char* text;
  };
  const NameCase cases[] = {
      {1, "MbFrqB01", "Center frequency - Band -1", "Band { 1} frequency|%.0f Hz"},
      {2, "MbFrqB02", "Center frequency - Band 0", "Band { 2} frequency|%.0f Hz"},
      {9, "MbFrqB09", "Center frequency - Band 7", "Band { 9} frequency|%.0f Hz"},
      {10, "MbFrqB10", "Center frequency - Band 8", "Band {10} frequency|%.0f Hz"},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.band);
    const Parameter& frequency = *registry.find_parameter(319 + c.band);
    EXPECT_EQ(frequency.key(), c.key);
    EXPECT_EQ(frequency.entry_name(), c.name);
    EXPECT_EQ(frequency.variant(0), c.text);
    EXPECT_EQ(frequency.section(), "Multiband Compressor");
  }
  const Parameter& clip = *registry.find_parameter(68);
  EXPECT_EQ(clip.key(), "MbClpB04");
  EXPECT_EQ(clip.entry_name(), "Relative clip position - Band 2");
  EXPECT_EQ(clip.variant(0), "Band { 4} clip|%+.2f dB (%.0f%%)");
  // Variant 1 is the short form of the same text. Both are format strings, so a percent sign that
  // is to be shown has to be doubled, as in variant 0 above.
  EXPECT_EQ(clip.variant(1), "Clp{ 4}|%+.2f dB");
  EXPECT_EQ(registry.find_parameter(84)->entry_name(), "Equalizer position - Band 8");
  EXPECT_EQ(registry.find_parameter(84)->variant(1), "Eq{10}|%+4.2f dB");
  // The meter closes each band.
  for (int band = 1; band <= 10; ++band) {
    SCOPED_TRACE(band);
    // The meter must stand directly behind the last setting of its band, with nothing registered
    // in between. For band 4 that is 10027 right after 68. Its source index counts from zero, so
    // the same meter reads source 3.
    EXPECT_EQ(registry.index_of(10023 + band), registry.index_of(64 + band) + 1);
    const auto& meter = dynamic_cast<DisplayElement&>(*registry.find_parameter(10023 + band));
    EXPECT_EQ(meter.setup().source_index, band - 1);
    EXPECT_EQ(meter.layout.width, 60);
    EXPECT_FALSE(meter.persisted);
  }
  // Looking up an entry in a const registry still gives one that can be changed. The text 0 lies
  // below the first band and is raised to 1.
  auto& first_band = dynamic_cast<IntParameter&>(*registry.find_parameter(455));
  first_band.set_from_text(0, "0");
  EXPECT_EQ(first_band.value(), 1);
}

TEST(ProcessingPart2aRowsTest, Mb3BandNamesCountFromOne) {
  const ParameterRegistry registry{EngineSettings{}};
  EXPECT_EQ(registry.find_parameter(913)->entry_name(), "Attack (time to drop 86% in ms) band 1");
  EXPECT_EQ(registry.find_parameter(921)->entry_name(), "Attack (time to drop 86% in ms) band 9");
  EXPECT_EQ(registry.find_parameter(913)->variant(0), "Attack (time to drop 86%%)|%.2f ms");
  for (int band = 1; band <= 9; ++band) {
    SCOPED_TRACE(band);
    char key[16];
    // Two digits with a leading zero, as in Mb3Frq01. Only some rows number their keys; the ones
    // checked next do not.
    std::snprintf(key, sizeof key, "Mb3Frq%02d", band);
    EXPECT_EQ(registry.find_parameter(832 + band)->key(), key);
    // All nine ratio entries carry the same key, and so do the nine attack gammas, so a key alone
    // does not identify a band here. The entry number does, and for the gammas the settings name
    // too. The monitors share even their name.
    EXPECT_EQ(registry.find_parameter(902 + band)->key(), "Si2Rat");
    EXPECT_EQ(registry.find_parameter(2459 + band)->key(), "MbAtGa");
    EXPECT_EQ(registry.find_parameter(2459 + band)->entry_name(), "Attack Gamma band " + std::to_string(band));
    EXPECT_EQ(registry.find_parameter(1534 + band)->entry_name(), "Monitor");
  }
  // A slope is named after the neighbour it faces, not after its own band. 993 belongs to band 1
  // and says to 2; 984 belongs to band 2 and says from 1.
  EXPECT_EQ(registry.find_parameter(993)->variant(0), "Slope to {2}|%.0f dB/oct");
  EXPECT_EQ(registry.find_parameter(993)->variant(1), "To {2}|%.0f dB/oct");
  EXPECT_EQ(registry.find_parameter(984)->variant(0), "Slope from {1}|%.0f dB/oct");
  EXPECT_EQ(registry.find_parameter(991)->variant(0), "Slope from {8}|%.0f dB/oct");
  EXPECT_EQ(registry.find_parameter(1000)->variant(0), "Slope to {9}|%.0f dB/oct");
  // There is no band below the first and none above the ninth, so neither outer slope is
  // registered and the lookup gives null. The left slopes run from 984 to 991 and the right ones
  // from 993 to 1000, eight each.
  EXPECT_EQ(registry.find_parameter(983), nullptr);
  EXPECT_EQ(registry.find_parameter(1001), nullptr);
  EXPECT_EQ(registry.find_parameter(984)->entry_name(), "Steepness left band 2");
  EXPECT_EQ(registry.find_parameter(993)->entry_name(), "Steepness right band 1");
}

// The aggressiveness set in the engine and the text the release multiplier then shows.
struct ReleaseDisplayCase {
  float aggressiveness;
  const char* release_shown;  // 1805 at its value 1
};

TEST(ProcessingPart2aRowsTest, ReleaseMultipliersShowTheTimeInForce) {
  const ReleaseDisplayCase cases[] = {
      {1.0f, "Release Times multiplier|x1.00"},
      {2.0f, "Release Times multiplier|x0.50"},
      {4.0f, "Release Times multiplier|x0.25"},
      {0.0f, "Release Times multiplier|x100.00"},    // never divided by less than 0.01
      {0.005f, "Release Times multiplier|x100.00"},
      {-1.0f, "Release Times multiplier|x100.00"},
  };
  for (const ReleaseDisplayCase& c : cases) {
    SCOPED_TRACE(c.aggressiveness);
    EngineSettings settings;
    settings.mb3.aggressiveness = c.aggressiveness;
    const ParameterRegistry registry(settings);
    // The text shows the stored value times a factor of 1 / max(aggressiveness, 0.01): 4 gives
    // x0.25, and 0.005 gives 1 / 0.01 = 100. Only the scale changes. The stored multiplier stays
    // at 1, so saving it does not bake the aggressiveness in, and the attack multiplier is not
    // affected at all.
    EXPECT_STREQ(registry.find_parameter(1805)->display_text(0), c.release_shown);
    EXPECT_STREQ(registry.find_parameter(1804)->display_text(0), "Attack Times multiplier|x1.00");
    EXPECT_FLOAT_EQ(dynamic_cast<FloatParameter&>(*registry.find_parameter(1805)).value(), 1.0f);
    // The hold multiplier follows the same factor.
    const float release_scale = dynamic_cast<FloatParameter&>(*registry.find_parameter(1805)).scale().multiplier;
    EXPECT_FLOAT_EQ(dynamic_cast<FloatParameter&>(*registry.find_parameter(1882)).scale().multiplier, release_scale);
  }
}

TEST(ProcessingPart2aRowsTest, BandTimesShowTheTimeInForce) {
  // Different multipliers for attack, release and hold, so that mixing two of them up changes a
  // result.
  EngineSettings settings;
  settings.mb3.attack_multiplier = 2.0f;
  settings.mb3.release_multiplier = 1.0f;
  settings.mb3.release_hold_multiplier = 3.0f;
  settings.mb3.aggressiveness = 4.0f;
  for (BandSettings& band : settings.mb3.bands) {
    band.attack_ms = 10.0f;
    band.release_ms = 100.0f;
    band.soft_release_start = 20.0f;
  }
  const ParameterRegistry registry(settings);
  for (int band = 0; band < 9; ++band) {
    SCOPED_TRACE(band);
    // Attack is 10 * 2 = 20, as aggressiveness does not count there. Release is 100 * 1 / 4 = 25
    // and hold is 20 * 3 / 4 = 15.
    EXPECT_STREQ(registry.find_parameter(913 + band)->display_text(0), "Attack (time to drop 86%)|20.00 ms");
    EXPECT_STREQ(registry.find_parameter(923 + band)->display_text(0), "Release (time to raise 10 dB)|25.00 ms");
    EXPECT_STREQ(registry.find_parameter(933 + band)->display_text(0), "Release hold time|15.00 ms");
    // The values themselves stay at what the engine holds, 10 and 100. The factors belong to the
    // display, and applying them to the value as well would count them twice.
    EXPECT_FLOAT_EQ(dynamic_cast<FloatParameter&>(*registry.find_parameter(913 + band)).value(), 10.0f);
    EXPECT_FLOAT_EQ(dynamic_cast<FloatParameter&>(*registry.find_parameter(923 + band)).value(), 100.0f);
  }
  // The hold multiplier itself shows 3 / 4 = 0.75, which is the factor used for each band above.
  EXPECT_STREQ(registry.find_parameter(1882)->display_text(0), "Release hold Times multiplier|x0.75");
}

// An amount in the newer measure and the older measure worked out from it.
struct FlatCase {
  float amount;  // the amount in use (2480)
  float older;   // what 1866 starts from
};

TEST(ProcessingPart2aRowsTest, OlderFlatResponseStartsFromTheAmountInUse) {
  const FlatCase cases[] = {
      {0.38f, 0.25f}, {0.0f, 0.0f}, {0.76f, 1.0f}, {0.9f, 1.0f},
      {0.05f, 0.01f},            // 0.0043 is raised to the floor
      {0.54f, 0.5048477f},       // the engine's default
      {-0.38f, 0.25f},           // a square: the sign is lost
  };
  for (const FlatCase& c : cases) {
    SCOPED_TRACE(c.amount);
    EngineSettings settings;
    settings.mb3.flat_response = c.amount;
    const ParameterRegistry registry(settings);
    const auto& older = dynamic_cast<FloatParameter&>(*registry.find_parameter(1866));
    EXPECT_NEAR(older.value(), c.older, 1e-6);
    // The default moves together with the value, so a freshly built entry does not look as if it
    // had been changed.
    EXPECT_NEAR(older.default_value(), c.older, 1e-6);
    // The conversion goes one way: the amount in use keeps its sign and may exceed 0.76, even
    // where the older measure was limited.
    EXPECT_FLOAT_EQ(dynamic_cast<FloatParameter&>(*registry.find_parameter(2480)).value(), c.amount);
  }
  // Not bound: the engine never sees the older measure.
  walk_rows(definitions::kMb3PageRows, {}, [](const RowVisit& visit) {
    if (visit.number() == 1866) {
      EXPECT_FALSE(visit.row.initial.binding.is_bound());
    }
  });
  const ParameterRegistry registry{EngineSettings{}};
  const Parameter& older = *registry.find_parameter(1866);
  EXPECT_FALSE(older.is_visible());
  EXPECT_TRUE(older.is_translated()) << "only the visible flag is cleared";
  // The hidden entry is still saved under its old name, next to the newer one whose name ends in
  // new.
  EXPECT_TRUE(older.persisted);
  EXPECT_EQ(older.entry_name(), "Flat frequency response");
  EXPECT_EQ(registry.find_parameter(2480)->entry_name(), "Flat frequency response new");
  EXPECT_EQ(registry.find_parameter(2480)->key(), "Mb3Flat");
  EXPECT_TRUE(registry.find_parameter(2480)->is_visible());
}

// An order as the engine holds it and the position of the matching choice, or -1 if there is none.
struct OrderCase {
  std::int32_t engine_order;
  int selected_index;
};

TEST(ProcessingPart2aRowsTest, ChoicesAndWholeNumbers) {
  // The choices are the even orders 2 to 8. Any other value selects nothing; it is not rounded to
  // a neighbour, so 3 gives -1 and neither 0 nor 1.
  const OrderCase orders[] = {{2, 0}, {4, 1}, {6, 2}, {8, 3}, {3, -1}, {0, -1}, {10, -1}};
  for (const OrderCase& c : orders) {
    SCOPED_TRACE(c.engine_order);
    EngineSettings settings;
    settings.highpass_order.BpPlOrd = c.engine_order;
    const ParameterRegistry registry(settings);
    EXPECT_EQ(dynamic_cast<ChoiceParameter&>(*registry.find_parameter(379)).selected_index(), c.selected_index);
  }

  EngineSettings settings;
  settings.mb3.bands[0].detection_type = 7;  // none of the three detectors
  const ParameterRegistry registry(settings);
  EXPECT_EQ(dynamic_cast<ChoiceParameter&>(*registry.find_parameter(873)).selected_index(), -1);
  auto& detection = dynamic_cast<ChoiceParameter&>(*registry.find_parameter(874));
  // The text read from settings and the text on screen differ for the same choice. RMS selects key
  // 1, which is displayed as the compatibility mode, while RMS (improved) selects key 4, which is
  // displayed as plain RMS. Reading settings by the displayed text would therefore pick the wrong
  // detector.
  detection.set_from_text(0, "RMS");
  EXPECT_EQ(detection.selected_key(), 1);
  EXPECT_STREQ(detection.display_text(0), "Detection type|RMS (compatibility mode)");
  detection.set_from_text(0, "RMS (improved)");
  EXPECT_EQ(detection.selected_key(), 4);
  EXPECT_STREQ(detection.display_text(0), "Detection type|RMS");

  struct Clamp {
    int number;
    const char* text;
    int value;
  };
  // Whole numbers are pulled to the nearest end of their range instead of being refused, at the
  // lower end (-5 becomes 0) as well as at the upper one (11 becomes 10).
  const Clamp clamps[] = {{333, "150", 100}, {332, "-5", 0}, {2691, "9", 5}, {455, "0", 1}, {456, "11", 10},
                          {829, "12", 9}};
  for (const Clamp& c : clamps) {
    SCOPED_TRACE(c.number);
    auto& entry = dynamic_cast<IntParameter&>(*registry.find_parameter(c.number));
    entry.set_from_text(0, c.text);
    EXPECT_EQ(entry.value(), c.value);
  }
  // Floats keep values beyond their sliders.
  auto& lowpass = dynamic_cast<FloatParameter&>(*registry.find_parameter(99));
  lowpass.set_from_text(0, "30000");
  EXPECT_FLOAT_EQ(lowpass.value(), 30000.0f);
  EXPECT_FLOAT_EQ(lowpass.scale().slider_max, 24000.0f);
  EXPECT_FLOAT_EQ(dynamic_cast<FloatParameter&>(*registry.find_parameter(100)).scale().slider_max, 150.0f);
}

TEST(ProcessingPart2aRowsTest, Mb3LayoutRows) {
  EngineSettings settings;
  // The smallest band count, so that a layout that followed the count would lose eight of the nine
  // rows.
  settings.mb3.band_count = 1;
  const ParameterRegistry registry(settings);
  // All nine overview rows exist and are visible whatever the band count.
  for (int band = 0; band < 9; ++band) {
    SCOPED_TRACE(band);
    // Each overview row takes three places in a row: meter, monitor, column break. The widths 65
    // and 35 add up to 100. The entries are reached by position because the break is recognised by
    // its type here, not by a number.
    const int meter = registry.index_of(10464 + band);
    EXPECT_TRUE(registry.entry(meter).is_visible());
    EXPECT_EQ(registry.entry(meter).layout.width, 65);
    EXPECT_EQ(registry.entry(meter).type_code(), TypeCode::dual_meter);
    const Parameter& monitor = registry.entry(meter + 1);
    EXPECT_EQ(monitor.number(), 1535 + band);
    EXPECT_FALSE(monitor.persisted);
    EXPECT_EQ(monitor.layout.width, 35);
    EXPECT_EQ(registry.entry(meter + 2).type_code(), TypeCode::column_break);
  }
  EXPECT_FALSE(registry.find_parameter(10483)->persisted);
  EXPECT_EQ(registry.find_parameter(10483)->key(), "");
  EXPECT_EQ(registry.find_parameter(829)->layout.mode, 1);
  EXPECT_EQ(registry.find_parameter(10499)->layout.width, 55);
  EXPECT_EQ(registry.find_parameter(1893)->layout.width, 45);

  // The slope rows: band 1 and band 9 hold an empty place where a neighbour is missing.
  const int first = registry.index_of(10475) + 1;
  EXPECT_EQ(registry.entry(first).number(), 833);
  EXPECT_EQ(registry.entry(first).type_code(), TypeCode::reference);
  EXPECT_EQ(registry.entry(first).layout.width, 120);
  // The empty place keeps the columns aligned: without it the right slope of band 1 would move
  // into the column of the left slopes.
  EXPECT_EQ(registry.entry(first + 1).type_code(), TypeCode::empty);
  EXPECT_EQ(registry.entry(first + 1).layout.width, 90);
  EXPECT_EQ(registry.entry(first + 2).number(), 993);
  EXPECT_EQ(registry.entry(first + 3).number(), 1535);
  EXPECT_EQ(registry.entry(first + 4).type_code(), TypeCode::column_break);
  // Every band takes five places (frequency, left slope, right slope, monitor, break) whether or
  // not it has both neighbours, so band 9 starts 5 * 8 = 40 places after band 1. A shorter row
  // anywhere would make this position wrong.
  const int last = first + 5 * 8;
  EXPECT_EQ(registry.entry(last).number(), 841);
  EXPECT_EQ(registry.entry(last + 1).number(), 991);
  EXPECT_EQ(registry.entry(last + 2).type_code(), TypeCode::empty);
  EXPECT_EQ(registry.entry(last + 3).number(), 1543);
  // Place 4 after the start of band 9 is that band's own break; place 5 is the one that sets up
  // three columns for what follows.
  const auto& graph_break = dynamic_cast<ColumnBreakElement&>(registry.entry(last + 5));
  EXPECT_EQ(graph_break.column_count(), 3);
  EXPECT_EQ(dynamic_cast<PanelElement&>(*registry.find_parameter(10476)).column_count, 4);
  EXPECT_EQ(registry.find_parameter(10477)->layout.height, 450);

  // The compatibility switches exist but are never shown nor saved.
  for (int number = 2735; number <= 2743; ++number) {
    const Parameter& compat = *registry.find_parameter(number);
    EXPECT_FALSE(compat.is_visible());
    EXPECT_FALSE(compat.is_translated());
    EXPECT_FALSE(compat.persisted);
  }
  // Speeds row: the frequency first, then the band's meter and monitor again.
  const int speeds = registry.index_of(10463) + 1;
  EXPECT_EQ(registry.entry(speeds).number(), 833);
  // This is the place where the frequency itself is registered, so its type is floating here and
  // reference in the slope rows.
  EXPECT_EQ(registry.entry(speeds).type_code(), TypeCode::floating);
  EXPECT_EQ(registry.entry(speeds).layout.column_offset, 54);
  EXPECT_EQ(registry.entry(speeds + 5).number(), 10464);
  EXPECT_EQ(registry.entry(speeds + 5).type_code(), TypeCode::reference);
  EXPECT_EQ(registry.entry(speeds + 6).layout.column_offset, 74);
  EXPECT_EQ(registry.entry(speeds + 6).layout.width, 0);
  const auto& frequency = dynamic_cast<FloatParameter&>(*registry.find_parameter(833));
  EXPECT_TRUE(frequency.has_negative_curve());
  EXPECT_FLOAT_EQ(frequency.scale().exponent, 3.0f);
  // Burst and detection rows keep the frequency reference's own width.
  EXPECT_EQ(registry.entry(registry.index_of(10491) + 1).layout.width, -1);
  EXPECT_EQ(registry.entry(registry.index_of(10485) + 1).layout.width, -1);
  EXPECT_EQ(registry.entry(registry.index_of(10488) + 1).layout.width, 0);

  // The value is stored as a share, 0.03, and multiplied by 100 for display. Setting 0.25 below
  // must likewise show 25%.
  EXPECT_STREQ(registry.find_parameter(2507)->display_text(0), "Limiter distortion|3%");
  auto& share = dynamic_cast<FloatParameter&>(*registry.find_parameter(2718));
  share.set_value(0.25f);
  EXPECT_STREQ(share.display_text(0), "Continuous Release|25%");
}

TEST(ProcessingPart2aRowsTest, BandpassBassBoostAndPhaseRotation) {
  const ParameterRegistry registry{EngineSettings{}};
  // The key's prefix says nothing about the section: this entry starts with Bb but belongs to the
  // output filter.
  EXPECT_EQ(registry.find_parameter(1884)->section(), "Output Filter");
  EXPECT_EQ(registry.find_parameter(1884)->key(), "BbLowPre");
  EXPECT_EQ(registry.find_parameter(407)->key(), "BpPost");
  // Two entries share one key, and only their settings names keep them apart. Code that finds
  // entries by key alone would mix them up.
  EXPECT_EQ(registry.find_parameter(408)->key(), "BpPost");
  EXPECT_NE(registry.find_parameter(407)->entry_name(), registry.find_parameter(408)->entry_name());
  EXPECT_STREQ(registry.find_parameter(243)->display_text(0),
               "Phase linear highpass filter|Automatic selection - phase linear if it does not cause artifacts");

  // Number order and list order differ here, and the registry must follow the list.
  EXPECT_LT(registry.index_of(252), registry.index_of(251));
  auto& strength = dynamic_cast<FloatParameter&>(*registry.find_parameter(529));
  strength.set_value(1.5f);
  EXPECT_STREQ(strength.display_text(0), "Strength|150%");
  // The slider's end is stored in the unit of the value, so it has to be multiplied by the display
  // factor to give the 300 percent that the user sees.
  EXPECT_FLOAT_EQ(strength.scale().slider_max * strength.scale().multiplier, 300.0f);
  // The meter has neither key nor section and is not saved, as it only displays something.
  const Parameter& meter = *registry.find_parameter(10261);
  EXPECT_EQ(meter.key(), "");
  EXPECT_EQ(meter.section(), "");
  EXPECT_FALSE(meter.persisted);
  EXPECT_EQ(dynamic_cast<const DisplayElement&>(meter).setup().flag_b, 1);

  EXPECT_EQ(registry.find_parameter(332)->section(), "Phase Rotator");
  EXPECT_EQ(registry.find_parameter(1894)->section(), "Phase Equalizer");
  EXPECT_EQ(registry.find_parameter(10253)->layout.height, 200);
  EXPECT_EQ(registry.find_parameter(10253)->type_code(), TypeCode::phase_rotator_display);
  auto& smooth = dynamic_cast<FloatParameter&>(*registry.find_parameter(261));
  EXPECT_FLOAT_EQ(smooth.scale().min, 0.9f);
  EXPECT_FLOAT_EQ(smooth.scale().slider_max, 1.0f);
  auto& curve = dynamic_cast<CurveParameter&>(*registry.find_parameter(1895));
  // The curve is a single entry with 256 values. Each value is given its settings name by index,
  // and the first one stands for 10 Hz.
  EXPECT_EQ(curve.value_count(), 256);
  EXPECT_STREQ(curve.settings_name(0), "PEQ 10 Hz");
  EXPECT_EQ(curve.layout.width, 300);
  EXPECT_EQ(curve.layout.height, 400);
  EXPECT_EQ(dynamic_cast<ColumnBreakElement&>(registry.entry(registry.index_of(10508) + 2)).column_count(), 0);
}

// Settings files cover everything up to the last processing setting: the
// closing markers lie outside, and this group's layout and listening entries
// are not saved.
TEST(ProcessingPart2aRowsTest, SettingsRangeAndWhatIsSaved) {
  const ParameterRegistry registry{EngineSettings{}};
  // The count equals the position of the first closing marker, so that marker and everything after
  // it lie outside the range.
  EXPECT_EQ(registry.settings_range().count, registry.index_of(10379));
  int saved = 0;
  for (const Page& page : kPages) {
    // Going through the named settings, not all entries, makes the sum count what could be saved.
    // The nine monitors and nine compatibility switches have a name but add 0 because their flag
    // is off. The total is 399.
    for (int number : settings_of(page.rows)) {
      const Parameter* entry = registry.find_parameter(number);
      ASSERT_NE(entry, nullptr) << number;
      // Even a setting that is not saved must lie inside the range; being left out of the file
      // depends on its flag, not on its position.
      EXPECT_LT(registry.index_of(number), registry.settings_range().count);
      saved += entry->persisted ? 1 : 0;
    }
  }
  // 15 of the main page (not the monitors or the placeholder), 45 + 54 per
  // band in speeds and levels, 36 behaviour (not the compatibility switches),
  // 45 burst, 16 slopes, 45 + 36 detection and tweaks; 19 + 60 classic; 8, 10, 10.
  EXPECT_EQ(saved, 15 + 45 + 54 + 36 + 45 + 16 + 45 + 36 + 19 + 60 + 8 + 10 + 10);
}

}  // namespace
}  // namespace orvalis
