// Row tables: loops, sections and conditions as every walk sees them, and
// engine bindings that reach the named field and nothing beside it.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "params/definition_tables.h"
#include "params/engine_binding.h"
#include "params/row_builders.h"
#include "params/row_walk.h"

namespace orvalis {
namespace ORVALIS_FILE_NAMESPACE {

using ES = EngineSettings;

// The loop covers three bands labelled from 1, so row 100 becomes 100, 101 and 102. It changes the
// section halfway through on purpose: without "Inner" in the body, the return to "First" at the
// start of each pass could not be observed. The rows after the loop show what the walk carries out
// of it.
constexpr EntryRow kLoopTable[] = {
    section("First"),
    value(1, "A", "a", {"a|%d"}, IntRange{0, 1, 1}, literal(0)),
    band_loop(3, 1),
    value(100, "B", banded("b %d"), {"b|%d"}, IntRange{0, 1, 1}, literal(0)),
    section("Inner"),
    value(200, banded("C%02d"), "c", {"c|%s"}, Switch{}, literal(0)),
    end_loop(),
    value(2, "D", "d", {"d|%s"}, Switch{}, literal(0)).only_in(RowCondition::sound_card_edition),
    value(3, "E", "e", {"e|%s"}, Switch{}, literal(0)).only_in(RowCondition::host_plugin_edition),
    settings_end(),
    column_break(false, true, 2),
};
static_assert(rows_well_formed(kLoopTable));

constexpr EntryRow kOpenLoop[] = {band_loop(2), marker(1, "x")};
static_assert(!rows_well_formed(kOpenLoop));
// The ends balance here, so counting loops against ends would accept this table. It is refused
// because a loop may not open inside another.
constexpr EntryRow kNestedLoop[] = {band_loop(2), band_loop(2), end_loop(), end_loop()};
static_assert(!rows_well_formed(kNestedLoop));

TEST(RowWalkTest, LoopsRepeatTheirRowsPerBandWithSectionsRestored) {
  std::vector<std::string> seen;
  walk_rows(kLoopTable, RowConditions{false, true}, [&](const RowVisit& visit) {
    seen.push_back(std::to_string(visit.number()) + "/" + std::to_string(visit.label) + "/" +
                   std::string(visit.section) + (visit.row.row == RowKind::settings_end ? "/end" : ""));
  });
  // Each string is number/label/section. Section and loop rows produce no visit of their own.
  // After the loop the label falls back to 0, but the section stays "Inner", as the last pass left
  // it. Row 2 appears and row 3 does not, because the conditions select the sound card edition.
  // Rows without a number report -1.
  const std::vector<std::string> expected = {
      "1/0/First",   "100/1/First", "200/1/Inner", "101/2/First", "201/2/Inner", "102/3/First",
      "202/3/Inner", "2/0/Inner",   "-1/0/Inner/end", "-1/0/Inner",
  };
  EXPECT_EQ(seen, expected);
}

TEST(RowWalkTest, TablesAreWellFormed) {
  for (auto rows : {configuration_rows(), processing_part1_rows(), processing_part2_rows(), interface_rows()}) {
    EXPECT_TRUE(rows_well_formed(rows));
  }
}

// Addresses are compared instead of values, so a binding that reached a neighbouring field with
// equal contents would still fail.
TEST(EngineBindingTest, PathsLocateTheNamedFieldAndRefuseIndicesOutsideTheArray) {
  EngineSettings s;
  const EngineBinding scalar = engine<&ES::GlobWPX>();
  EXPECT_EQ(scalar.type, BoundType::i32);
  EXPECT_EQ(scalar.i32(s, 0), &s.GlobWPX);

  const EngineBinding per_band = engine<&ES::mb3, &MultibandSettings::centre_frequency>();
  EXPECT_EQ(per_band.f32(s, 8), &s.mb3.centre_frequency[8]);
  EXPECT_EQ(per_band.f32(s, 9), nullptr);
  EXPECT_EQ(per_band.f32(s, -1), nullptr);

  const EngineBinding band_record = engine<&ES::nd, &MultibandSettings::bands, &BandSettings::attack_ms>();
  EXPECT_EQ(band_record.f32(s, 2), &s.nd.bands[2].attack_ms);
  EXPECT_EQ(band_record.f32(s, 9), nullptr);

  const EngineBinding recent = engine<&ES::PresF>();
  EXPECT_EQ(recent.type, BoundType::text);
  EXPECT_EQ(recent.text_capacity, kEngineTextSize);
  EXPECT_EQ(recent.text(s, 19), s.PresF[19]);
  EXPECT_EQ(recent.text(s, 20), nullptr);

  EXPECT_EQ(engine<&ES::EqPeq>().curve(s, 0), &s.EqPeq);
  EXPECT_EQ(engine<&ES::GlobWPMx>().u8(s, 0), &s.GlobWPMx);

  // Noise gate level i belongs to band i + 1 of the engine's array.
  s.NoisLvl[3] = 0.25f;
  // The shift applies before the bounds check: index 2 reads element 3, while index 7 becomes 8,
  // falls outside the array and yields an empty optional.
  const EngineBinding levels = engine<&ES::NoisLvl>().indexed_from(1);
  EXPECT_DOUBLE_EQ(*read_engine_number(levels, s, 2), 0.25);
  EXPECT_FALSE(read_engine_number(levels, s, 7).has_value());
}

TEST(EngineBindingTest, TransformsConvertBothWays) {
  struct Case {
    Transform transform;
    double engine;
    double entry;
  };
  // Each pair is checked in both directions. The decibel rows follow 20 * log10(entry): 10 gives
  // 20 and 0.5 gives about -6.0206, hence the tolerance below.
  const Case cases[] = {
      {{TransformKind::direct, 0}, 2.5, 2.5},
      {{TransformKind::offset, 1}, 0.5, 1.5},
      {{TransformKind::scale, 100}, 0.25, 25.0},
      {{TransformKind::engine_decibels, 0}, 20.0, 10.0},
      {{TransformKind::engine_decibels, 0}, -6.0205999, 0.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.transform.kind));
    EXPECT_NEAR(to_entry_value(c.transform, c.engine), c.entry, 1e-6);
    EXPECT_NEAR(to_engine_value(c.transform, c.entry), c.engine, 1e-6);
  }
  EXPECT_DOUBLE_EQ(to_engine_value({TransformKind::truncate, 0}, 7.9), 7.0);
  // Truncation goes towards zero; rounding down would give -8.
  EXPECT_DOUBLE_EQ(to_engine_value({TransformKind::truncate, 0}, -7.9), -7.0);
  // Zero has no logarithm, so the conversion returns a floor of -99.
  EXPECT_DOUBLE_EQ(to_engine_value({TransformKind::engine_decibels, 0}, 0.0), -99.0);

  EngineSettings s;
  s.LdVal = 0.5f;
  EXPECT_DOUBLE_EQ(*read_engine_number(engine<&ES::LdVal>().with({TransformKind::offset, 1}), s, 0), 1.5);
}

}  // namespace
}  // namespace orvalis
