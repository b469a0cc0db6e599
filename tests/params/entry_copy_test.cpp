// One entry copied to and from its engine value by the rule of its class,
// including the engine values held in another form than the entry's.
#include <cstring>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "params/bool_parameter.h"
#include "params/choice_parameter.h"
#include "params/curve_parameter.h"
#include "params/entry_copy.h"
#include "params/float_parameter.h"
#include "params/int_parameter.h"
#include "params/text_parameter.h"

namespace orvalis {
namespace ORVALIS_FILE_NAMESPACE {

using ES = EngineSettings;

// Shared by every entry in these tests, which tell entries apart by number and value, not by these
// texts.
const EntryNames kNames{"Key", "Section", "Name"};
const Texts kTexts{"Label|%s"};
// The keys equal the two values a byte switch can hold, so a choice can be bound straight to one.
constexpr ChoiceItem kDirections[] = {{0, "Top", "Top"}, {1, "Bottom", "Bottom"}};

// Clears every view's change flag, so that the next change shows.
void clear_changes(Parameter& entry) {
  // Flags are kept per view, and taking one clears it for that view alone, so the loop has to
  // visit them all.
  for (int view = 0; view < kViewCount; ++view) entry.take_changed(view, 0.0);
}

// Entries are locals of the test bodies and are gone before the fixture releases the scratch texts
// and the settings they were used with.
class EntryCopyTest : public ::testing::Test {
 protected:
  ScratchTexts scratch;
  std::unique_ptr<EngineSettings> settings = std::make_unique<EngineSettings>();
  // The place refers to the fixture's settings and does not copy them, so a test sees engine
  // writes in `settings` at once. No registry field is given; the registry test builds its places
  // by hand for that reason.
  BoundPlace place(const EngineBinding& binding, int band = 0) { return {binding, *settings, band}; }
};

TEST_F(EntryCopyTest, IntegerHeldAsFloatTruncatesTowardZeroAndGoesBackWhole) {
  const EngineBinding strictness = engine<&ES::extra_loudness, &ClipSettings::LdQualCo>();
  IntParameter entry(scratch, 2161, IntRange{0, 10, 10}, 0, kNames, kTexts);
  struct Case {
    float engine;
    std::int32_t entry;
  };
  // The cast toward zero tells truncation from rounding and from flooring: 0.7 gives 0, not 1, and
  // -3.9 gives -3, not -4.
  for (const Case c : {Case{0.7f, 0}, Case{-0.7f, 0}, Case{3.9f, 3}, Case{-3.9f, -3}, Case{250.0f, 250}}) {
    SCOPED_TRACE(c.engine);
    settings->extra_loudness.LdQualCo = c.engine;
    ASSERT_TRUE(copy_from_engine(entry, place(strictness)));
    // No clamping on the way in: 250 stays although the range ends at 10.
    EXPECT_EQ(entry.value(), c.entry);
    // 99.5 is no expected result, so the check after the copy back fails if nothing was written.
    // The fraction is lost for good: an engine value of 3.9 returns as 3.0.
    settings->extra_loudness.LdQualCo = 99.5f;
    ASSERT_TRUE(copy_to_engine(entry, place(strictness)));
    EXPECT_EQ(settings->extra_loudness.LdQualCo, static_cast<float>(c.entry));
  }
}

TEST_F(EntryCopyTest, SwitchHeldAsFloatIsOnForAnyNonZeroValueAndGoesBackAsOneOrZero) {
  const EngineBinding oversampled = engine<&ES::extra_loudness, &ClipSettings::COMPMpPO>();
  BoolParameter entry(scratch, 2158, false, kNames, kTexts);
  // A fraction tells a test against zero from a cast to integer, which would read 0.25 as off. The
  // copy back then makes it a plain 1.0.
  settings->extra_loudness.COMPMpPO = 0.25f;
  ASSERT_TRUE(copy_from_engine(entry, place(oversampled)));
  EXPECT_TRUE(entry.value());
  ASSERT_TRUE(copy_to_engine(entry, place(oversampled)));
  EXPECT_EQ(settings->extra_loudness.COMPMpPO, 1.0f);

  settings->extra_loudness.COMPMpPO = 0.0f;
  ASSERT_TRUE(copy_from_engine(entry, place(oversampled)));
  EXPECT_FALSE(entry.value());
  // A nonzero value is put back first, since the engine already holds 0 and a missing write would
  // otherwise go unseen.
  settings->extra_loudness.COMPMpPO = 0.5f;
  ASSERT_TRUE(copy_to_engine(entry, place(oversampled)));
  EXPECT_EQ(settings->extra_loudness.COMPMpPO, 0.0f);
}

TEST_F(EntryCopyTest, ChoiceHeldAsByteSelectsItsKeyAndWritesOneForAnyKeyButZero) {
  const EngineBinding direction = engine<&ES::AmAsymDr>();
  ChoiceParameter entry(scratch, 2172, kDirections, false, 2, 0, kNames, kTexts);
  settings->AmAsymDr = 1;
  ASSERT_TRUE(copy_from_engine(entry, place(direction)));
  EXPECT_EQ(entry.selected_key(), 1);
  EXPECT_STREQ(entry.value_text(), "Bottom");
  // Key 0 goes over an engine value of 1 and key 1 over 0, so each of the two copies has something
  // to change.
  entry.select_key(0);
  ASSERT_TRUE(copy_to_engine(entry, place(direction)));
  EXPECT_EQ(settings->AmAsymDr, 0);
  entry.select_key(1);
  ASSERT_TRUE(copy_to_engine(entry, place(direction)));
  EXPECT_EQ(settings->AmAsymDr, 1);
}

TEST_F(EntryCopyTest, ChoiceWritesTheKeyInForceAndTheCustomKey) {
  constexpr ChoiceItem kLanguages[] = {{0, "Built-in", "Built-in"}, {1, "A", "A"}, {2, "B", "B"}};
  const EngineBinding language = engine<&ES::LANGUAGE>();
  ChoiceParameter entry(scratch, 2607, kLanguages, true, 4, 0, kNames, kTexts);
  settings->LANGUAGE = 2;
  ASSERT_TRUE(copy_from_engine(entry, place(language)));
  EXPECT_EQ(entry.selected_key(), 2);
  // A key that names no row leaves the selection as selecting it does; the
  // copy back writes the key of the row then in force.
  settings->LANGUAGE = 7;
  ASSERT_TRUE(copy_from_engine(entry, place(language)));
  ASSERT_TRUE(copy_to_engine(entry, place(language)));
  EXPECT_EQ(settings->LANGUAGE, entry.selected_key());
  EXPECT_NE(settings->LANGUAGE, 7);

  // A text that matches none of the rows makes the entry custom. The engine receives kCustomKey in
  // place of a row key, and reading that key keeps the entry custom.
  entry.set_from_text(0, "my own language");
  ASSERT_TRUE(entry.is_custom());
  ASSERT_TRUE(copy_to_engine(entry, place(language)));
  EXPECT_EQ(settings->LANGUAGE, kCustomKey);
  ASSERT_TRUE(copy_from_engine(entry, place(language)));
  EXPECT_TRUE(entry.is_custom());
}

TEST_F(EntryCopyTest, DriveShownPlusOneIsWrittenBackAsTheEntryWillWriteIt) {
  const EngineBinding drive = engine<&ES::LdVal>().with({TransformKind::offset, 1.0f});
  DecibelParameter entry(scratch, 8, FloatScale{}, 1.0f, 0.0f, kNames, kTexts);
  // 0.5 + 1 = 1.5 is exact in single precision, so reading leaves the engine value as it was. The
  // 3.0 set afterwards is replaced by 1.5 - 1 = 0.5.
  settings->LdVal = 0.5f;
  ASSERT_TRUE(copy_from_engine(entry, place(drive)));
  EXPECT_EQ(entry.value(), 1.5f);
  EXPECT_EQ(settings->LdVal, 0.5f);
  settings->LdVal = 3.0f;
  ASSERT_TRUE(copy_to_engine(entry, place(drive)));
  EXPECT_EQ(settings->LdVal, 0.5f);

  // 0.1 + 1 rounds in single precision; the engine keeps what comes back, so
  // the next copy to the engine changes nothing.
  settings->LdVal = 0.1f;
  ASSERT_TRUE(copy_from_engine(entry, place(drive)));
  EXPECT_EQ(entry.value(), 1.1f);
  const float kept = settings->LdVal;
  EXPECT_EQ(kept, 1.1f - 1.0f);
  EXPECT_NE(kept, 0.1f);
  ASSERT_TRUE(copy_to_engine(entry, place(drive)));
  EXPECT_EQ(settings->LdVal, kept);
}

TEST_F(EntryCopyTest, PlainFloatIsCopiedExactlyBothWays) {
  FloatParameter entry(scratch, 6, FloatScale{}, 1.0f, kNames, kTexts);
  // The same 0.1 as in the drive test, but with no transform there is no rounding, so the engine
  // value must stay untouched.
  settings->MainPreA = 0.1f;
  ASSERT_TRUE(copy_from_engine(entry, place(engine<&ES::MainPreA>())));
  EXPECT_EQ(entry.value(), 0.1f);
  EXPECT_EQ(settings->MainPreA, 0.1f);
  entry.set_value(2.75f);
  ASSERT_TRUE(copy_to_engine(entry, place(engine<&ES::MainPreA>())));
  EXPECT_EQ(settings->MainPreA, 2.75f);
}

TEST_F(EntryCopyTest, BandEntriesReachTheirElementAndNothingOutsideTheArray) {
  const EngineBinding levels = engine<&ES::NoisLvl>().indexed_from(1);
  FloatParameter entry(scratch, 220, FloatScale{}, 1.0f, kNames, kTexts);
  // Band 2 with a base of 1 is element 3, so the element is named directly here to check the
  // mapping independently of the binding.
  settings->NoisLvl[3] = 0.25f;
  ASSERT_TRUE(copy_from_engine(entry, place(levels, 2)));
  EXPECT_EQ(entry.value(), 0.25f);
  entry.set_value(0.5f);
  ASSERT_TRUE(copy_to_engine(entry, place(levels, 2)));
  EXPECT_EQ(settings->NoisLvl[3], 0.5f);

  // Band 7 would be element 8, past the end. The failed read must leave the entry at 0.5, not
  // reset it.
  EXPECT_FALSE(copy_from_engine(entry, place(levels, 7)));
  EXPECT_EQ(entry.value(), 0.5f);
  EXPECT_FALSE(copy_to_engine(entry, place(levels, 7)));
  // The levels start at 1.0, and the earlier check has already placed 0.5 in element 3. Any other
  // number here means a copy reached the wrong element.
  for (float level : settings->NoisLvl) EXPECT_TRUE(level == 1.0f || level == 0.5f);
}

TEST_F(EntryCopyTest, TextsKeepWhatTheEngineBufferHolds) {
  const EngineBinding recent = engine<&ES::PresF>();
  TextParameter entry(scratch, 2812, 300, "", kNames, kTexts);
  // 256 characters are one more than the engine's buffer can keep beside its terminator. The
  // engine gets 255, and reading it back shortens the entry as well.
  const std::string file(256, 'f');
  entry.set_text(file);
  ASSERT_TRUE(copy_to_engine(entry, place(recent, 0)));
  EXPECT_EQ(std::string(settings->PresF[0]), file.substr(0, 255));
  ASSERT_TRUE(copy_from_engine(entry, place(recent, 0)));
  EXPECT_EQ(entry.text(), file.substr(0, 255));

  // A text the binding cannot reach leaves the entry as it is.
  EXPECT_FALSE(copy_from_engine(entry, place(recent, 20)));
  EXPECT_EQ(entry.text(), file.substr(0, 255));
}

TEST_F(EntryCopyTest, CurvesTakeThePointsAndGiveTheirWholeBlock) {
  const EngineBinding equaliser = engine<&ES::EqPeq>();
  CurveParameter entry(scratch, 1004, false, settings->EqPeq, kNames, kTexts);
  // The points climb from 0 to 9.75 in steps of 0.25 and start again every 40, so neighbours
  // differ and a shifted copy shows.
  for (int j = 0; j < CurveBlock::kMaxPoints; ++j) settings->EqPeq.points[j] = 0.25f * static_cast<float>(j % 40);
  ASSERT_TRUE(copy_from_engine(entry, place(equaliser)));
  for (int j = 0; j < CurveBlock::kMaxPoints; ++j) ASSERT_EQ(entry.points()[j], settings->EqPeq.points[j]) << j;
  EXPECT_GT(entry.block().revision, 0);

  entry.set_scale(3.5f);
  // The engine's curve is replaced by a different block first. The match below can then come just
  // from the copy, which has to bring the entry's revision and scale along with the points.
  settings->EqPeq = make_curve_block(9, 1, 0, 1);
  ASSERT_TRUE(copy_to_engine(entry, place(equaliser)));
  EXPECT_EQ(std::memcmp(&settings->EqPeq, &entry.block(), sizeof(CurveBlock)), 0);
  EXPECT_EQ(settings->EqPeq.revision, entry.block().revision);
  EXPECT_EQ(settings->EqPeq.scale, 3.5f);
}

TEST_F(EntryCopyTest, RegistryValuesGoToAndFromTheRegistryField) {
  // The value lives outside the settings block, so the place carries a pointer to it as its fourth
  // member. With a null pointer the copy has nowhere to go and reports false.
  std::int32_t page = 10177;
  const EngineBinding top = registry_value(RegistryValue::active_page);
  IntParameter entry(scratch, 527, IntRange{0, 32768, 32768}, 0, kNames, kTexts);
  ASSERT_TRUE(copy_from_engine(entry, BoundPlace{top, *settings, 0, &page}));
  EXPECT_EQ(entry.value(), 10177);
  entry.set_value(10200);
  ASSERT_TRUE(copy_to_engine(entry, BoundPlace{top, *settings, 0, &page}));
  EXPECT_EQ(page, 10200);
  EXPECT_FALSE(copy_to_engine(entry, BoundPlace{top, *settings, 0, nullptr}));
}

// A copy from the engine that finds the value the entry holds marks no change,
// whatever the class.
TEST_F(EntryCopyTest, AnUnchangedEngineValueMarksNoChange) {
  // The starting values must equal what a new EngineSettings holds for the bound fields, such as
  // 12 for GlobLate. If one of those defaults changes, the entry here has to change with it, or
  // the copy will mark a change.
  BoolParameter flag(scratch, 11, false, kNames, kTexts);
  IntParameter integer(scratch, 263, IntRange{9, 12, 3}, 12, kNames, kTexts);
  FloatParameter real(scratch, 6, FloatScale{}, 1.0f, kNames, kTexts);
  ChoiceParameter choice(scratch, 2172, kDirections, false, 2, 0, kNames, kTexts);
  TextParameter text(scratch, 2805, 255, "", kNames, kTexts);
  CurveParameter curve(scratch, 1004, false, settings->EqPeq, kNames, kTexts);
  // The entry is held by reference to its base class, so the loop runs the copy on the real
  // objects and picks the rule from the entry itself, not from its static type.
  struct Bound {
    Parameter& entry;
    EngineBinding binding;
  };
  const Bound bound[] = {
      {flag, engine<&ES::NoisEnab>()},  {integer, engine<&ES::GlobLate>()}, {real, engine<&ES::MainPreA>()},
      {choice, engine<&ES::AmAsymDr>()}, {text, engine<&ES::GlobPolF>()},  {curve, engine<&ES::EqPeq>()},
  };
  for (const Bound& b : bound) {
    SCOPED_TRACE(b.entry.number());
    // A flag left over from construction would look like a change made by the copy.
    clear_changes(b.entry);
    ASSERT_TRUE(copy_from_engine(b.entry, place(b.binding)));
    EXPECT_FALSE(b.entry.value_changed(2));
  }
  // The counterpart: a real difference must raise the flag, or the loop above would also pass if
  // flags were never set.
  settings->AmAsymDr = 1;
  ASSERT_TRUE(copy_from_engine(choice, place(engine<&ES::AmAsymDr>())));
  EXPECT_TRUE(choice.value_changed(2));
}

TEST_F(EntryCopyTest, EntriesWithoutABindingOrOfAnotherKindCopyNothing) {
  FloatParameter real(scratch, 6, FloatScale{}, 1.0f, kNames, kTexts);
  // Failure is reported by the return value in both directions: first for a binding that names
  // nothing, then for a text and a curve, neither of which a float entry can exchange.
  EXPECT_FALSE(copy_from_engine(real, place(EngineBinding{})));
  EXPECT_FALSE(copy_to_engine(real, place(EngineBinding{})));
  EXPECT_FALSE(copy_from_engine(real, place(engine<&ES::GlobPolF>())));
  EXPECT_FALSE(copy_to_engine(real, place(engine<&ES::EqPeq>())));
}

}  // namespace
}  // namespace orvalis
