// The registry: numbers and indices, references, the format ring, the default
// crossovers and the registrations that exist so far.
#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "params/bool_parameter.h"
#include "params/definition_tables.h"
#include "params/display_element.h"
#include "params/entry_cast.h"
#include "params/float_parameter.h"
#include "params/int_parameter.h"
#include "params/layout_elements.h"
#include "params/parameter_registry.h"
#include "params/text_parameter.h"

namespace orvalis {
namespace ORVALIS_FILE_NAMESPACE {

// Exercises the registry in three setups. An unfilled registry, given entries by hand, shows how
// numbers resolve to indices and how formatted texts share a ring. A fixture with just band
// counts, crossovers and block sizes checks the default crossovers, and a registry built from an
// EngineSettings checks the real rows, their starting values and the state they are left in.
// Entries are made from the registry's own scratch texts, so the registry must exist first; the
// tests pass each index themselves, counting up from 0 in the order of adding.
std::unique_ptr<Parameter> plain_entry(ParameterRegistry& registry, int number) {
  return std::make_unique<IntParameter>(registry.scratch_texts(), number, IntRange{0, 10, 10}, 0,
                                        EntryNames{"K", "S", "N"}, Texts{"x|%d"});
}

// Indices 0 to 3 take 500, -1, 500 again and a reference to 500. The later of the two real entries
// wins, so 500 resolves to 2, and the reference at 3 does not displace it.
TEST(ParameterRegistryTest, NumbersMapToTheirLastRegistrationButNeverToReferences) {
  auto registry = ParameterRegistry::unfilled("/nonexistent-language-folder");
  int index = 0;
  registry->add(500, plain_entry(*registry, 500), index++);
  registry->add(-1, plain_entry(*registry, -1), index++);
  registry->add(500, plain_entry(*registry, 500), index++);
  registry->add(500, std::make_unique<ReferenceElement>(registry->scratch_texts(), 500, false, false, -1, -1, -1),
                index++);
  EXPECT_EQ(registry->size(), 4);
  EXPECT_EQ(registry->index_of(500), 2);
  EXPECT_EQ(registry->find_parameter(500), &registry->entry(2));
  // An entry numbered -1 takes an index and counts towards the size, yet no lookup finds it: -1
  // means "no number".
  EXPECT_EQ(registry->find_parameter(-1), nullptr);
  EXPECT_EQ(registry->index_of(-1), -1);
  EXPECT_EQ(registry->find_parameter(501), nullptr);
  EXPECT_EQ(registry->index_of(501), -1);
  // Numbers below zero other than -1 and numbers far past the others map too.
  registry->add(-7, plain_entry(*registry, -7), index++);
  registry->add(90000, plain_entry(*registry, 90000), index++);
  EXPECT_EQ(registry->index_of(-7), 4);
  EXPECT_EQ(registry->index_of(90000), 5);
  // The gaps right beside registered numbers must answer -1 and not some leftover index.
  EXPECT_EQ(registry->index_of(-8), -1);
  EXPECT_EQ(registry->index_of(89999), -1);
  EXPECT_EQ(registry->index_of(90001), -1);
  // Mapping numbers far outside the earlier span must leave the older mappings as they were.
  EXPECT_EQ(registry->index_of(500), 2);
}

TEST(ParameterRegistryTest, FormatRingWrapsAfterEightTexts) {
  auto registry = ParameterRegistry::unfilled("");
  std::vector<const char*> results;
  // The vector keeps the returned pointers, not copies, and nothing is read until all nine calls
  // are done. That is what makes the reuse of a slot visible.
  for (int i = 1; i <= 9; ++i) results.push_back(registry->format_with_int("Mb3Frq%02d", i));
  EXPECT_STREQ(results[1], "Mb3Frq02");
  EXPECT_STREQ(results[7], "Mb3Frq08");
  // The ninth text lands in the first slot, so results[0] now reads 09. A caller may hold a
  // returned text through seven further calls; the eighth overwrites it.
  EXPECT_EQ(results[8], results[0]);
  EXPECT_STREQ(results[0], "Mb3Frq09");
  EXPECT_STREQ(registry->format_with_text("Band %s", "low"), "Band low");
  EXPECT_STREQ(registry->format_with_int("Name %s", 3), "Name %s") << "a text conversion never reads an int";
  EXPECT_STREQ(registry->format_with_text("Band %d", "x"), "Band %d");
}

// A registry holding just what the default crossovers read.
class CrossoverTest : public ::testing::Test {
 protected:
  // Section 0 has its band count at 829, crossovers at 833 to 841 and block sizes at 2661 to 2669.
  // Section 1 has 2178, 2204 to 2212 and 2621 to 2629.
  void SetUp() override {
    registry = ParameterRegistry::unfilled("");
    add_section(829, 833, 2661);
    add_section(2178, 2204, 2621);
  }
  // Adds 19 entries: one count that starts at five bands, then nine crossovers and nine block
  // sizes that start at -1. The tests read a remaining -1 as "never written".
  void add_section(int count_number, int first_crossover, int first_block) {
    registry->add(count_number,
                  std::make_unique<IntParameter>(registry->scratch_texts(), count_number, IntRange{1, 9, 10}, 5,
                                                 EntryNames{}, Texts{"Bands|%d"}),
                  index++);
    for (int first : {first_crossover, first_block}) {
      for (int i = 0; i < 9; ++i) {
        registry->add(first + i,
                      std::make_unique<FloatParameter>(registry->scratch_texts(), first + i, FloatScale{}, -1.0f,
                                                       EntryNames{}, Texts{"x|%.1f"}),
                      index++);
      }
    }
  }
  // The number must be registered, as the found pointer is dereferenced directly. An entry of
  // another type makes the reference cast throw, which fails the test.
  float value(int number) { return dynamic_cast<FloatParameter&>(*registry->find_parameter(number)).value(); }
  void set_bands(int number, const char* count) { registry->find_parameter(number)->set_from_text(0, count); }

  std::unique_ptr<ParameterRegistry> registry;
  // Runs on across both add_section calls, so the second section starts at index 19.
  int index = 0;
};

TEST_F(CrossoverTest, FiveBandsContinueLinearlyAboveTheTable) {
  // The first argument applies the values at once, the second picks the section and the third
  // keeps its present crossovers, as the last crossover test shows case by case.
  registry->set_default_crossovers(true, 0, false);
  // Past the fifth band the values go on in steps of 1800: 15000, 16800, 18600 and so on up to
  // 22200.
  const float expected[9] = {40, 210, 860, 3600, 15000, 16800, 18600, 20400, 22200};
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(value(833 + i), expected[i], 0.01f) << "band " << i;
  EXPECT_FLOAT_EQ(value(2661), 40.0f);
  EXPECT_FLOAT_EQ(value(2204), -1.0f) << "the other section is untouched";
}

TEST_F(CrossoverTest, NineBandsGiveTheStatedBlockSizesAndSectionOneItsOwnTable) {
  set_bands(829, "9");
  set_bands(2178, "9");
  // Both counts have to be 9 before this call, since the defaults follow the number of bands in
  // force.
  registry->set_all_default_crossovers(true);
  const float block_ms[9] = {40, 22.4f, 11.7f, 6.86f, 4.4f, 3.17f, 2.57f, 2.28f, 2.14f};
  // The sizes are known to three significant digits.
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(value(2661 + i), block_ms[i], 0.005f * block_ms[i]) << "band " << i;
  EXPECT_FLOAT_EQ(value(833), 40.0f);
  EXPECT_FLOAT_EQ(value(2204), 26.0f);
  EXPECT_FLOAT_EQ(value(2212), 14765.0f);
}

TEST_F(CrossoverTest, DefaultsOnlyOrKeptCrossovers) {
  registry->set_default_crossovers(false, 0, false);
  EXPECT_FLOAT_EQ(value(834), -1.0f);
  registry->find_parameter(834)->reset();
  EXPECT_FLOAT_EQ(value(834), 210.0f) << "the new default is in force for the next reset";

  // A crossover and a block size of the same third band both get 123. The call below then shows
  // that its last argument protects the crossover alone, while the block size is still
  // recalculated.
  registry->find_parameter(835)->set_from_text(0, "123");
  registry->find_parameter(2663)->set_from_text(0, "123");
  registry->set_default_crossovers(true, 0, true);
  EXPECT_FLOAT_EQ(value(835), 123.0f);
  EXPECT_NE(value(2663), 123.0f);
}

// The complete registry as far as its rows exist, built from distinct engine values.
class FilledRegistryTest : public ::testing::Test {
 protected:
  FilledRegistryTest() {
    settings.GlobWPX = 123;
    settings.GlobWPHi = -7;
    settings.GlobWPMx = 1;
    settings.HACK_Dua = 1;
    std::strcpy(settings.PresF[0], "first.orv");
    // Filled to its last byte, so whoever reads this name must stop at the field's size. Entry
    // 2831 is expected to hold 255 characters of it.
    std::memset(settings.PresF[19], 'x', sizeof settings.PresF[19]);  // no terminator
  }
  // Each test gets a fresh fixture and builds its own registry from these values, so they have to
  // be set before that construction.
  EngineSettings settings;
};

TEST_F(FilledRegistryTest, EveryVisitedRowIsFoundByNumberAtItsIndex) {
  ParameterRegistry registry(settings);
  int index = 0;
  // The groups are walked in the order the registry holds them. One missing, extra or moved row
  // shifts every later index and fails the comparisons from there on.
  for (auto rows : {configuration_rows(), processing_part1_rows(), processing_part2_rows(), interface_rows()}) {
    walk_rows(rows, registry.conditions(), [&](const RowVisit& visit) {
      // Section and loop rows are visited too but take no index, so they must not advance the
      // counter.
      if (visit.row.row != RowKind::entry) return;
      SCOPED_TRACE(visit.number());
      Parameter& entry = registry.entry(index);
      EXPECT_EQ(entry.number(), visit.number());
      EXPECT_EQ(entry.type_code(), visit.row.kind);
      // References and -1 cannot be looked up. For the rest, finding exactly this index also
      // proves that no later row registers the same number.
      if (visit.number() != -1 && visit.row.kind != TypeCode::reference) {
        EXPECT_EQ(registry.index_of(visit.number()), index);
        EXPECT_EQ(registry.find_parameter(visit.number()), &entry);
      }
      ++index;
    });
  }
  EXPECT_EQ(index, registry.size());
  EXPECT_EQ(registry.index_of(265), 0);
}

// entry_cast gives dynamic_cast's answer for every entry and each value class
// (subclasses such as the decibel, hex and menu-button entries included).
TEST_F(FilledRegistryTest, EntryCastAgreesWithDynamicCastForEveryEntry) {
  ParameterRegistry registry(settings);
  // Counts the hits per class; without it the casts would also agree if both gave null for every
  // entry.
  std::array<int, 6> found{};
  for (int index = 0; index < registry.size(); ++index) {
    Parameter* entry = &registry.entry(index);
    const Parameter* shown = entry;
    SCOPED_TRACE(entry->number());
    EXPECT_EQ(entry_cast<BoolParameter>(entry), dynamic_cast<BoolParameter*>(entry));
    EXPECT_EQ(entry_cast<FloatParameter>(entry), dynamic_cast<FloatParameter*>(entry));
    EXPECT_EQ(entry_cast<IntParameter>(entry), dynamic_cast<IntParameter*>(entry));
    EXPECT_EQ(entry_cast<ChoiceParameter>(entry), dynamic_cast<ChoiceParameter*>(entry));
    EXPECT_EQ(entry_cast<TextParameter>(entry), dynamic_cast<TextParameter*>(entry));
    EXPECT_EQ(entry_cast<CurveParameter>(entry), dynamic_cast<CurveParameter*>(entry));
    EXPECT_EQ(entry_cast<const FloatParameter>(shown), dynamic_cast<const FloatParameter*>(shown));
    found[0] += entry_cast<BoolParameter>(entry) != nullptr;
    found[1] += entry_cast<FloatParameter>(entry) != nullptr;
    found[2] += entry_cast<IntParameter>(entry) != nullptr;
    found[3] += entry_cast<ChoiceParameter>(entry) != nullptr;
    found[4] += entry_cast<TextParameter>(entry) != nullptr;
    found[5] += entry_cast<CurveParameter>(entry) != nullptr;
  }
  for (int count : found) EXPECT_GT(count, 0);
  EXPECT_EQ(entry_cast<BoolParameter>(static_cast<Parameter*>(nullptr)), nullptr);
}

TEST_F(FilledRegistryTest, ValuesStartFromTheEngineAndTheRegistry) {
  ParameterRegistry registry(settings);
  EXPECT_STREQ(registry.find_parameter(265)->value_to_text(0), "123");
  EXPECT_STREQ(registry.find_parameter(268)->value_to_text(0), "-7");
  EXPECT_STREQ(registry.find_parameter(269)->value_to_text(0), "1");
  EXPECT_STREQ(registry.find_parameter(530)->value_to_text(0), "1");
  EXPECT_STREQ(registry.find_parameter(532)->value_to_text(0), "-1");
  EXPECT_STREQ(registry.find_parameter(527)->value_to_text(0), "10177");
  EXPECT_STREQ(registry.find_parameter(528)->value_to_text(0), "10340");
  EXPECT_STREQ(registry.find_parameter(2812)->value_to_text(0), "first.orv");
  // This is the unterminated name from the fixture, cut to 255 characters.
  EXPECT_EQ(std::strlen(registry.find_parameter(2831)->value_to_text(0)), 255u);
  EXPECT_STREQ(registry.find_parameter(2612)->value_to_text(0), "0.012500");
}

TEST_F(FilledRegistryTest, RecentFileLoopPrintsKeysNamesAndTexts) {
  ParameterRegistry registry(settings);
  const Parameter& first = *registry.find_parameter(2812);
  const Parameter& last = *registry.find_parameter(2831);
  EXPECT_EQ(first.key(), "PresF001");
  EXPECT_EQ(last.key(), "PresF020");
  EXPECT_EQ(last.entry_name(), "Recent file 20");
  // The loop fills in its own number but leaves %s in place for the file name.
  EXPECT_EQ(last.variant(0), "Recent file 20|%s");
  EXPECT_EQ(last.section(), "Presets");
  EXPECT_EQ(registry.find_parameter(532)->section(), "Presets");
  EXPECT_EQ(registry.find_parameter(530)->section(), "Orvalis Configuration");
  // Twenty files with consecutive numbers also sit at consecutive indices, with nothing in
  // between.
  EXPECT_EQ(registry.index_of(2831) - registry.index_of(2812), 19);
}

TEST_F(FilledRegistryTest, PostAddStepsAndSettingsRange) {
  ParameterRegistry registry(settings);
  for (int number : {265, 269, 527, 2815, 532}) {
    SCOPED_TRACE(number);
    const Parameter& entry = *registry.find_parameter(number);
    EXPECT_FALSE(entry.is_visible());
    EXPECT_FALSE(entry.is_translated());
    EXPECT_TRUE(entry.internal);
    EXPECT_FALSE(entry.resettable);
    EXPECT_TRUE(entry.persisted) << "hidden entries are still stored";
  }
  const Parameter& dual = *registry.find_parameter(530);
  EXPECT_TRUE(dual.internal);
  EXPECT_TRUE(dual.resettable);

  auto& waveform = dynamic_cast<WaveformDisplayElement&>(*registry.find_parameter(2612));
  EXPECT_TRUE(waveform.is_enabled());
  EXPECT_EQ(waveform.layout.height, 100);
  EXPECT_FALSE(waveform.is_visible());

  const SettingsRange range = registry.settings_range();
  EXPECT_EQ(range.first, 0);
  // The range starts at 0, so a count equal to the index of 10379 makes that marker the first
  // entry outside it.
  EXPECT_EQ(range.count, registry.index_of(10379)) << "the closing markers lie outside the settings";
  EXPECT_LT(registry.index_of(10382), range.count);
}

}  // namespace
}  // namespace orvalis
