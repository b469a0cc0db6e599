// The layout refresh after an interface change: the four group passes and
// their running index, restoring the rows' attributes, the rules that follow
// current values, the frequency order of changed crossovers and bass boost
// corners, and the three things it writes into the engine's settings.
#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "params/bool_parameter.h"
#include "params/choice_parameter.h"
#include "params/curve_parameter.h"
#include "params/display_element.h"
#include "params/float_parameter.h"
#include "params/int_parameter.h"
#include "params/layout_elements.h"
#include "params/parameter_registry.h"

namespace orvalis {
namespace ORVALIS_FILE_NAMESPACE {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr int kRuleView = 9;

FloatParameter& float_at(ParameterRegistry& registry, int number) {
  return dynamic_cast<FloatParameter&>(*registry.find_parameter(number));
}

BoolParameter& switch_at(ParameterRegistry& registry, int number) {
  return dynamic_cast<BoolParameter&>(*registry.find_parameter(number));
}

IntParameter& int_at(ParameterRegistry& registry, int number) {
  return dynamic_cast<IntParameter&>(*registry.find_parameter(number));
}

// Every change flag of every view cleared, as if every interface had looked.
void clear_all_flags(ParameterRegistry& registry) {
  for (int i = 0; i < registry.size(); ++i) {
    Parameter& entry = registry.entry(i);
    for (int view = 0; view < kViewCount; ++view) {
      entry.take_changed(view, 0.0);
      entry.clear_enabled_changed(view);
      entry.clear_layout_changed(view);
    }
  }
}

bool all_views(const Parameter& entry, bool (Parameter::*flag)(int) const) {
  for (int view = 0; view < kViewCount; ++view) {
    if (!(entry.*flag)(view)) return false;
  }
  return true;
}

// The positions of the entries with `number` (references included) in the
// interface-element group, which starts at its "BUTTONS" heading.
std::vector<Parameter*> interface_entries(ParameterRegistry& registry, int number) {
  std::vector<Parameter*> found;
  for (int i = registry.index_of(10361); i < registry.size(); ++i) {
    if (registry.entry(i).number() == number) found.push_back(&registry.entry(i));
  }
  return found;
}

TEST(LayoutRefreshTest, EachPassEndsAtTheFirstEntryOfTheNextGroup) {
  EngineSettings settings;
  ParameterRegistry registry{settings};
  LayoutIndex at;
  at.index = 57;  // the configuration pass always starts at the first entry
  at.column_mode = 5;
  registry.find_parameter(265)->set_visible(true);  // the first entry
  registry.refresh_configuration_layout(settings, at);
  EXPECT_FALSE(registry.find_parameter(265)->is_visible());
  EXPECT_EQ(at.index, registry.index_of(10177));  // the "Processing" page
  EXPECT_EQ(at.column_mode, -1);
  const int part1 = at.index;
  registry.refresh_processing_part1_layout(settings, at);
  EXPECT_EQ(at.index - part1, 881);
  EXPECT_EQ(at.index, registry.index_of(10461));  // "Multiband Compressor"
  const int part2 = at.index;
  registry.refresh_processing_part2_layout(settings, at);
  EXPECT_EQ(at.index - part2, 962);
  EXPECT_EQ(at.index, registry.index_of(10361));  // "BUTTONS"
  registry.refresh_interface_layout(at);
  EXPECT_EQ(at.index, registry.size());
}

TEST(LayoutRefreshTest, ARefreshRightAfterAnotherRaisesNoFlag) {
  EngineSettings settings;
  settings.FmEnab = 1;
  ParameterRegistry registry{settings};
  // Values that the rules act on, so the first refresh has work to do.
  float_at(registry, 2206).set_value(float_at(registry, 2205).value() - 10.0f);
  float_at(registry, 324).set_value(float_at(registry, 325).value() + 10.0f);
  float_at(registry, 248).set_value(30.0f);
  float_at(registry, 2585).set_value(3.0f);
  registry.find_parameter(265)->set_visible(true);
  registry.update_states();
  registry.refresh_layout(settings);
  clear_all_flags(registry);
  const std::uint32_t revision = settings.extra_loudness.ClPEQ.revision;
  registry.refresh_layout(settings);
  for (int i = 0; i < registry.size(); ++i) {
    const Parameter& entry = registry.entry(i);
    for (int view = 0; view < kViewCount; ++view) {
      ASSERT_FALSE(entry.value_changed(view)) << "entry " << entry.number() << " at " << i;
      ASSERT_FALSE(entry.enabled_changed(view)) << "entry " << entry.number() << " at " << i;
      ASSERT_FALSE(entry.layout_changed(view)) << "entry " << entry.number() << " at " << i;
    }
  }
  EXPECT_EQ(settings.extra_loudness.ClPEQ.revision, revision);
}

// Attributes something changed in between come back to the rows' values, in
// every group; a plain store raises no flag.
struct RestoreCase {
  int number;
  int width;   // -1: not checked
  int height;  // -1: not checked
};

TEST(LayoutRefreshTest, WidthsAndHeightsComeBackToTheirDefinedValues) {
  const RestoreCase cases[] = {
      {2799, 300, -1},  // RDS PS text
      {2800, 400, -1},  // RadioText
      {10321, -1, 150},
      {2610, 60, -1},   // AGC matrix
      {1548, 300, 400}, // AGC side-chain curve
      {10477, 400, 450},
      {2520, 200, 400},
      {10374, 245, -1}, // the preset button
      {10350, 200, 60},
  };
  EngineSettings settings;
  ParameterRegistry registry{settings};
  for (const RestoreCase& c : cases) {
    registry.find_parameter(c.number)->layout.width = 17;
    registry.find_parameter(c.number)->set_height(17);
  }
  registry.find_parameter(2607)->resettable = true;
  registry.find_parameter(2607)->internal = false;
  registry.find_parameter(10321)->persisted = true;
  clear_all_flags(registry);
  registry.refresh_layout(settings);
  for (const RestoreCase& c : cases) {
    SCOPED_TRACE(c.number);
    const Parameter& entry = *registry.find_parameter(c.number);
    if (c.width >= 0) {
      EXPECT_EQ(entry.layout.width, c.width);
    }
    if (c.height >= 0) {
      EXPECT_EQ(entry.layout.height, c.height);
    }
    EXPECT_FALSE(entry.layout_changed(2));
  }
  EXPECT_FALSE(registry.find_parameter(2607)->resettable);
  EXPECT_TRUE(registry.find_parameter(2607)->internal);
  EXPECT_FALSE(registry.find_parameter(10321)->persisted);
}

TEST(LayoutRefreshTest, HiddenEntriesAreHiddenAgainWithTheirFlagsRaisedOnce) {
  EngineSettings settings;
  ParameterRegistry registry{settings};
  const int hidden[] = {265, 2812, 2831, 2591, 10193, 2733, 2734, 10340, 10408};
  for (int number : hidden) registry.find_parameter(number)->set_visible(true);
  clear_all_flags(registry);
  registry.refresh_layout(settings);
  for (int number : hidden) {
    SCOPED_TRACE(number);
    const Parameter& entry = *registry.find_parameter(number);
    EXPECT_FALSE(entry.is_visible());
    EXPECT_FALSE(entry.is_translated());
    EXPECT_TRUE(all_views(entry, &Parameter::value_changed));
  }
  clear_all_flags(registry);
  registry.refresh_layout(settings);
  for (int number : hidden) EXPECT_FALSE(registry.find_parameter(number)->value_changed(2)) << number;
}

// The main waveform time scale (2612) and the two output waveforms that follow
// it as their master can be operated from 0.0025 s on.
TEST(LayoutRefreshTest, WaveformDisplaysAreEnabledFromTheSmallestUsableInterval) {
  EngineSettings settings;
  ParameterRegistry registry{settings};
  auto& main = dynamic_cast<WaveformDisplayElement&>(*registry.find_parameter(2612));
  const int followers[] = {10327, 10252};
  main.set_from_text(0, "0.0025");
  ASSERT_FLOAT_EQ(main.interval(), 0.0025f);
  registry.refresh_layout(settings);
  EXPECT_TRUE(main.is_enabled());
  for (int number : followers) EXPECT_TRUE(registry.find_parameter(number)->is_enabled()) << number;

  clear_all_flags(registry);
  main.set_from_text(0, "0.00125");
  registry.refresh_layout(settings);
  EXPECT_FALSE(main.is_enabled());
  EXPECT_TRUE(all_views(main, &Parameter::enabled_changed));
  for (int number : followers) {
    const Parameter& follower = *registry.find_parameter(number);
    EXPECT_FALSE(follower.is_enabled()) << number;  // a linked display takes its master's interval
    EXPECT_TRUE(all_views(follower, &Parameter::enabled_changed)) << number;
  }

  clear_all_flags(registry);
  main.set_from_text(0, "0.0025");
  registry.refresh_layout(settings);
  EXPECT_TRUE(main.is_enabled());
  EXPECT_TRUE(all_views(main, &Parameter::enabled_changed));
}

const char* pty_name(const ParameterRegistry& registry, int key) {
  const auto* list = dynamic_cast<const ChoiceParameter*>(registry.find_parameter(117));
  for (const ChoiceItem& item : list->items()) {
    if (item.key == key) return item.display_text;
  }
  return "";
}

TEST(LayoutRefreshTest, ProgrammeTypeNamesFollowThePreemphasisWithoutAFlag) {
  EngineSettings settings;
  ParameterRegistry registry{settings};
  auto& time = dynamic_cast<ChoiceParameter&>(*registry.find_parameter(111));
  auto& pty = dynamic_cast<ChoiceParameter&>(*registry.find_parameter(117));
  pty.select_key(3);
  time.select_key(1);
  clear_all_flags(registry);
  registry.refresh_layout(settings);
  EXPECT_STREQ(pty_name(registry, 2), "Information");
  EXPECT_STREQ(pty_name(registry, 3), "Sports");
  EXPECT_STREQ(pty_name(registry, 4), "Talk");
  EXPECT_EQ(pty.selected_key(), 3);
  EXPECT_FALSE(pty.value_changed(2));
  time.select_key(0);
  time.take_changed(2, 0.0);
  registry.refresh_layout(settings);
  EXPECT_STREQ(pty_name(registry, 2), "Current Affairs (Affairs)");
  EXPECT_STREQ(pty_name(registry, 3), "Information (Info)");
  EXPECT_STREQ(pty_name(registry, 4), "Sport");
  EXPECT_EQ(pty.selected_key(), 3);
  EXPECT_FALSE(pty.value_changed(2));
}

TEST(LayoutRefreshTest, TheRefreshAsksTheEngineToRestoreTheRdsBuilders) {
  EngineSettings settings;
  ParameterRegistry registry{settings};
  settings.derived.rds_builders_restore = 0;
  registry.refresh_layout(settings);
  EXPECT_EQ(settings.derived.rds_builders_restore, 1);
  // The station values themselves are the registry's business, untouched here.
  EXPECT_EQ(settings.rds.FmRdsTp, EngineSettings{}.rds.FmRdsTp);
}

// The noise gate's band gate levels come from the engine's own levels:
// max(327.68 * total * band * 0.125, 0.1).
TEST(LayoutRefreshTest, NoiseGateBandLevelsFollowTheEngineLevels) {
  struct Case {
    const char* what;
    float total;
    float band;
    float level;
  };
  const Case cases[] = {
      {"unity", 1.0f, 1.0f, 40.96f},
      {"silent total", 0.0f, 1.0f, 0.1f},
      {"half band", 1.0f, 0.5f, 20.48f},
      {"not a number", kNaN, 1.0f, 0.1f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EngineSettings settings;
    ParameterRegistry registry{settings};
    settings.NoisLevl = c.total;
    for (int band = 1; band <= 7; ++band) settings.NoisLvl[band] = c.band;
    settings.noise_gate.derived.band_level[0] = 123.0f;
    registry.refresh_layout(settings);
    for (int band = 1; band <= 7; ++band) EXPECT_FLOAT_EQ(settings.noise_gate.derived.band_level[band], c.level);
    EXPECT_EQ(settings.noise_gate.derived.band_level[0], 123.0f);
  }
}

// The clipper curve's floor: 20 log10(max(base, 0) + 1) of the distortion base
// (2585) as held within its bound, in the engine's block (its revision raised once) and in the entry.
TEST(LayoutRefreshTest, ClipperCurveScaleFollowsTheDistortionBase) {
  struct Case {
    float base;
    float scale;
  };
  // A base beyond the slider's top (x2) gives the top's floor, as the clipper
  // reads the base held there.
  const Case cases[] = {{1.0f, 6.0206f}, {9.0f, 9.542425f}, {0.0f, 0.0f}, {-2.0f, 0.0f}, {kNaN, 0.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.base);
    EngineSettings settings;
    ParameterRegistry registry{settings};
    settings.extra_loudness.ClPEQ.scale = 5.0f;
    const std::uint32_t revision = settings.extra_loudness.ClPEQ.revision;
    float_at(registry, 2585).set_value(c.base);
    registry.refresh_layout(settings);
    EXPECT_NEAR(settings.extra_loudness.ClPEQ.scale, c.scale, 1e-5f);
    EXPECT_EQ(settings.extra_loudness.ClPEQ.revision, revision + 1);
    const auto& curve = dynamic_cast<const CurveParameter&>(*registry.find_parameter(2520));
    EXPECT_NEAR(curve.block().scale, c.scale, 1e-5f);
  }
}

// A changed crossover is raised to the one below it; below the band count
// (the count entry's value, at most 9) it is also lowered to the one above.
// A crossover the refresh moved is marked for its widget to be written again.
struct CrossoverCase {
  const char* what;
  int count_entry;  // -1: none
  int count;
  int moved;
  float offset;  // from the neighbour it is compared with
  int neighbour;
  bool takes_neighbour;
};

TEST(LayoutRefreshTest, ChangedCrossoversKeepTheirOrder) {
  const CrossoverCase cases[] = {
      {"Vudadud Ovevorad: below its lower neighbour", 10569, 0, 2206, -10.0f, 2205, true},
      {"Vudadud Ovevorad: the lowest has no lower neighbour", 10569, 0, 2204, -1.0f, 2204, false},
      {"Vudadud Ovevorad: above its upper one, no bands counted", 10569, 0, 2206, 10.0f, 2207, false},
      {"Vudadud Ovevorad: above its upper one within the count", 10569, 9, 2206, 10.0f, 2207, true},
      {"Vudadud Ovevorad: a count above nine counts as nine", 10569, 40, 2212, 10.0f, 2212, false},
      {"Vudadud Ovevorad: the last counted band has no upper bound", 10569, 3, 2206, 10.0f, 2207, false},
      {"Multiband Compressor: below its lower neighbour", 10483, 0, 835, -10.0f, 834, true},
      {"Multiband Compressor: above its upper one, no bands counted", 10483, 0, 835, 10.0f, 836, false},
      {"Multiband Compressor: above its upper one within the count", 10483, 5, 835, 10.0f, 836, true},
      {"classic multiband: above its upper neighbour", -1, 0, 324, 10.0f, 325, true},
      {"classic multiband: below its lower neighbour", -1, 0, 324, -10.0f, 323, true},
      {"classic multiband: the highest has no upper neighbour", -1, 0, 329, 1000.0f, 329, false},
  };
  for (const CrossoverCase& c : cases) {
    SCOPED_TRACE(c.what);
    EngineSettings settings;
    ParameterRegistry registry{settings};
    if (c.count_entry >= 0) int_at(registry, c.count_entry).set_value(c.count);
    registry.refresh_layout(settings);  // settles the flags registration left
    clear_all_flags(registry);
    FloatParameter& moved = float_at(registry, c.moved);
    const float neighbour = float_at(registry, c.neighbour).value();
    const float wanted = (c.neighbour == c.moved ? moved.value() : neighbour) + c.offset;
    moved.set_value(wanted);
    registry.refresh_layout(settings);
    EXPECT_FLOAT_EQ(moved.value(), c.takes_neighbour ? neighbour : wanted);
    EXPECT_EQ(all_views(moved, &Parameter::layout_changed), c.takes_neighbour);
    EXPECT_FLOAT_EQ(float_at(registry, c.neighbour).value(), c.neighbour == c.moved ? wanted : neighbour);
    // The next refresh finds nothing changed and leaves it alone.
    clear_all_flags(registry);
    registry.refresh_layout(settings);
    EXPECT_FALSE(moved.layout_changed(2));
  }
}

TEST(LayoutRefreshTest, AnUnchangedCrossoverOutOfOrderIsLeftAlone) {
  EngineSettings settings;
  ParameterRegistry registry{settings};
  registry.refresh_layout(settings);
  FloatParameter& crossover = float_at(registry, 2206);
  const float lower = float_at(registry, 2205).value();
  crossover.set_value(lower - 10.0f);
  crossover.take_changed(kRuleView, 0.0);  // a change the rules already saw
  registry.refresh_layout(settings);
  EXPECT_FLOAT_EQ(crossover.value(), lower - 10.0f);
}

// Bass boost corners (247 start, 248 end of the boost; 249, 250 the harmonics
// band): each band keeps 50 Hz between its corners and the boost ends at or
// below the start of the harmonics.
TEST(LayoutRefreshTest, BassBoostCornersKeepTheirSpacing) {
  EngineSettings settings;
  ParameterRegistry registry{settings};
  FloatParameter& start = float_at(registry, 247);
  FloatParameter& end = float_at(registry, 248);
  FloatParameter& harmonics_start = float_at(registry, 249);
  FloatParameter& harmonics_end = float_at(registry, 250);
  harmonics_end.set_value(400.0f);
  harmonics_start.set_value(200.0f);
  start.set_value(100.0f);
  end.set_value(180.0f);
  registry.refresh_layout(settings);
  ASSERT_FLOAT_EQ(start.value(), 100.0f);
  ASSERT_FLOAT_EQ(harmonics_start.value(), 200.0f);
  clear_all_flags(registry);

  end.set_value(30.0f);
  registry.refresh_layout(settings);
  EXPECT_FLOAT_EQ(start.value(), 100.0f);  // not changed, not stepped
  EXPECT_FLOAT_EQ(end.value(), 150.0f);
  EXPECT_TRUE(end.layout_changed(2));
  EXPECT_FALSE(start.layout_changed(2));

  start.set_value(200.0f);
  registry.refresh_layout(settings);
  EXPECT_FLOAT_EQ(start.value(), 100.0f);

  end.set_value(300.0f);  // beyond the harmonics start
  registry.refresh_layout(settings);
  EXPECT_FLOAT_EQ(end.value(), 200.0f);

  harmonics_end.set_value(100.0f);
  registry.refresh_layout(settings);
  EXPECT_FLOAT_EQ(harmonics_end.value(), 250.0f);

  harmonics_start.set_value(10.0f);  // below the boost end
  registry.refresh_layout(settings);
  EXPECT_FLOAT_EQ(harmonics_start.value(), 200.0f);

  // A boost ending below 50 Hz leaves its start no room below 0.
  start.set_value(10.0f);
  end.set_value(20.0f);
  registry.refresh_layout(settings);
  EXPECT_FLOAT_EQ(start.value(), 0.0f);
  EXPECT_FLOAT_EQ(end.value(), 50.0f);
}

// With the attack link (88) on, the highest changed band's attack speed goes
// to all ten bands; a link that has just changed itself copies nothing.
TEST(LayoutRefreshTest, LinkedAttackSpeedsFollowTheHighestChangedBand) {
  for (bool link_just_changed : {false, true}) {
    SCOPED_TRACE(link_just_changed);
    EngineSettings settings;
    ParameterRegistry registry{settings};
    BoolParameter& link = switch_at(registry, 88);
    link.set_enabled(true);
    link.set_value(true);
    registry.refresh_layout(settings);
    for (int band = 0; band < 10; ++band) float_at(registry, 45 + band).set_value(0.5f);
    for (int band = 0; band < 10; ++band) float_at(registry, 45 + band).take_changed(kRuleView, 0.0);
    link.take_changed(kRuleView, 0.0);
    float_at(registry, 47).set_value(0.3f);
    float_at(registry, 51).set_value(0.7f);
    if (link_just_changed) {
      link.set_value(false);
      link.set_value(true);
    }
    registry.refresh_layout(settings);
    for (int band = 0; band < 10; ++band) {
      const float expected = link_just_changed ? (band == 2 ? 0.3f : band == 6 ? 0.7f : 0.5f) : 0.7f;
      EXPECT_FLOAT_EQ(float_at(registry, 45 + band).value(), expected) << "band " << band + 1;
    }
    // The bands' flags were taken all the same.
    if (link_just_changed) {
      EXPECT_FALSE(float_at(registry, 51).value_changed(kRuleView));
    }
  }
}

// The shown times of the two compressors follow their aggressiveness: release
// and hold shown divided by it, never by less than 0.01.
TEST(LayoutRefreshTest, CompressorTimesAreShownDividedByTheAggressiveness) {
  struct Case {
    float aggressiveness;
    float divided;
  };
  const Case cases[] = {{0.005f, 100.0f}, {0.0f, 100.0f}, {2.0f, 0.5f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.aggressiveness);
    EngineSettings settings;
    ParameterRegistry registry{settings};
    float_at(registry, 1885).set_value(c.aggressiveness);  // post-AGC compressor
    float_at(registry, 1888).set_value(c.aggressiveness);  // Singleband Compressor 2
    float_at(registry, 1891).set_value(c.aggressiveness);  // Multiband Compressor
    float_at(registry, 1805).set_value(2.0f);              // its release multiplier
    float_at(registry, 1804).set_value(3.0f);              // its attack multiplier
    registry.refresh_layout(settings);
    EXPECT_FLOAT_EQ(float_at(registry, 1265).scale().multiplier, 1.0f);
    EXPECT_FLOAT_EQ(float_at(registry, 1264).scale().multiplier, c.divided);
    EXPECT_FLOAT_EQ(float_at(registry, 1533).scale().multiplier, c.divided);
    EXPECT_FLOAT_EQ(float_at(registry, 555).scale().multiplier, 1.0f);
    EXPECT_FLOAT_EQ(float_at(registry, 554).scale().multiplier, c.divided);
    EXPECT_FLOAT_EQ(float_at(registry, 824).scale().multiplier, c.divided);
    EXPECT_FLOAT_EQ(float_at(registry, 1804).scale().multiplier, 1.0f);
    EXPECT_FLOAT_EQ(float_at(registry, 1805).scale().multiplier, c.divided);
    for (int band = 0; band < 9; ++band) {
      EXPECT_FLOAT_EQ(float_at(registry, 913 + band).scale().multiplier, 3.0f) << band;
      EXPECT_FLOAT_EQ(float_at(registry, 923 + band).scale().multiplier, 2.0f * c.divided) << band;
    }
  }
}

TEST(LayoutRefreshTest, PostAmplifierAboveZeroDecibelsOpensItsLimit) {
  EngineSettings settings;
  ParameterRegistry registry{settings};
  FloatParameter& gain = float_at(registry, 7);
  BoolParameter& limit = switch_at(registry, 540);
  limit.set_value(true);
  limit.set_enabled(false);  // the stored value decides, not whether it can be operated
  gain.set_offset_value(1.0f);
  registry.refresh_layout(settings);
  EXPECT_TRUE(limit.value());
  EXPECT_EQ(gain.scale().slider_max, 1.0f);
  gain.set_offset_value(1.5f);
  clear_all_flags(registry);
  registry.refresh_layout(settings);
  EXPECT_FALSE(limit.value());
  EXPECT_TRUE(limit.value_changed(2));
  EXPECT_EQ(gain.scale().slider_max, 10.0f);
}

TEST(LayoutRefreshTest, TheColumnModeOfThisProgramGivesWideSwitchesAndTwoColumns) {
  EngineSettings settings;
  ParameterRegistry registry{settings};
  registry.find_parameter(2176)->layout.width = 50;
  registry.find_parameter(2177)->layout.width = 50;
  dynamic_cast<PanelElement&>(*registry.find_parameter(10573)).column_count = 3;
  registry.refresh_layout(settings);
  EXPECT_EQ(registry.find_parameter(2176)->layout.width, 100);
  EXPECT_EQ(registry.find_parameter(2177)->layout.width, 100);
  EXPECT_EQ(dynamic_cast<PanelElement&>(*registry.find_parameter(10573)).column_count, 2);
}

// The bottom blocks show as many band meters as the band counts say: i (10482)
// for the Multiband Compressor, 0 showing the classic multiband's ten instead,
// and j (10569) for Vudadud Ovevorad.
TEST(LayoutRefreshTest, BandMetersOfTheBottomBlocksFollowTheBandCounts) {
  for (int i : {0, 3}) {
    SCOPED_TRACE(i);
    EngineSettings settings;
    ParameterRegistry registry{settings};
    int_at(registry, 10482).set_value(i);
    registry.refresh_layout(settings);
    EXPECT_EQ(registry.find_parameter(10359)->is_visible(), i == 0);
    EXPECT_EQ(registry.find_parameter(10617)->is_visible(), i == 0);
    EXPECT_EQ(registry.find_parameter(10478)->is_visible(), i != 0);
    EXPECT_EQ(registry.find_parameter(10618)->is_visible(), i != 0);
    EXPECT_EQ(dynamic_cast<PanelElement&>(*registry.find_parameter(10478)).column_count, i);
    for (int k = 0; k < 10; ++k) {
      for (Parameter* meter : interface_entries(registry, 10024 + k)) EXPECT_EQ(meter->is_visible(), i == 0);
    }
    for (int k = 0; k < 9; ++k) {
      const auto meters = interface_entries(registry, 10464 + k);
      ASSERT_EQ(meters.size(), 2u);  // the bridge and the "Multiband" panel
      for (Parameter* meter : meters) EXPECT_EQ(meter->is_visible(), k < i) << "band " << k;
    }
  }
  for (int j : {0, 9}) {
    SCOPED_TRACE(j);
    EngineSettings settings;
    ParameterRegistry registry{settings};
    int_at(registry, 10569).set_value(j);
    registry.refresh_layout(settings);
    EXPECT_EQ(dynamic_cast<PanelElement&>(*registry.find_parameter(10596)).column_count, j);
    for (int k = 0; k < 9; ++k) {
      const auto meters = interface_entries(registry, 2184 + k);
      ASSERT_EQ(meters.size(), 2u);
      for (Parameter* meter : meters) EXPECT_EQ(meter->is_visible(), k < j) << "band " << k;
    }
  }
}

TEST(LayoutRefreshTest, SinglebandPanelsAndAlwaysHiddenInterfaceEntries) {
  for (bool classic : {true, false}) {
    SCOPED_TRACE(classic);
    EngineSettings settings;
    ParameterRegistry registry{settings};
    BoolParameter& singleband = switch_at(registry, 281);
    singleband.set_enabled(true);
    singleband.set_value(classic);
    registry.find_parameter(10422)->set_visible(true);
    registry.find_parameter(10632)->set_visible(true);
    registry.refresh_layout(settings);
    EXPECT_EQ(registry.find_parameter(10352)->is_visible(), classic);
    EXPECT_EQ(registry.find_parameter(10619)->is_visible(), classic);
    EXPECT_EQ(registry.find_parameter(10451)->is_visible(), !classic);
    EXPECT_EQ(registry.find_parameter(10620)->is_visible(), !classic);
    EXPECT_FALSE(registry.find_parameter(10422)->is_visible());
    EXPECT_FALSE(registry.find_parameter(10632)->is_visible());
    EXPECT_FALSE(registry.find_parameter(10631)->is_visible());
  }
}

}  // namespace ORVALIS_FILE_NAMESPACE
}  // namespace orvalis
