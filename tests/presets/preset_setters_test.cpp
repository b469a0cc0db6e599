// The preset setters and the row walk: the texts a row hands to its entry, what
// each entry class makes of them, and the rows the registry cannot take.
#include "presets/preset_setters.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>
#include <string>

#include "params/entry_cast.h"
#include "params/number_text.h"
#include "params/parameter_registry.h"
#include "records/engine_settings.h"
#include "support/test_support.h"

namespace orvalis {
namespace ORVALIS_FILE_NAMESPACE {

// Numbers of a few entries of each class.
constexpr int kFloatEntry = 355;     // DcStepRd
constexpr int kIntEntry = 829;       // Mb3Bands
constexpr int kBoolEntry = 356;      // DcAnalog
constexpr int kChoiceEntry = 111;    // FmPreTm: "50" key 0, "75" key 1
constexpr int kDetectionEntry = 873;  // Mb3Dete band 1: "Peak", "RMS", "RMS (improved)"
// A FloatParameter that the tests set through text: set_text must turn "0.0078" into the float
// 0.0078f.
constexpr int kRatioEntry = 2344;    // XpRsLMul punch rise time band 1
constexpr int kCurveEntry = 1004;    // EqPeq, 256 points
// A second curve length shows that the point limit belongs to the entry: point 64 is refused here,
// though a 256-point curve has room for it.
constexpr int kShortCurveEntry = 2520;  // ClPEQ, 64 points
// The skip tests depend on the registry having no entry under this number.
constexpr int kUnregistered = 983;   // the missing first left slope of Vuviviror Evazivodiv 3

// Builds the string from the returned length, so the result does not depend on a terminator in the
// buffer.
std::string number_text(float value) {
  char text[kPresetNumberTextSize];
  const int length = preset_number_text(text, value);
  return std::string(text, static_cast<std::size_t>(length));
}

// The digits are those of the stored float, not of the literal: 1.05f is really 1.04999995...,
// hence "1.049999952". The ninth decimal is rounded, so 0.0000026118f gives "0.000002612", and
// 0.0000000004f, less than half a step, gives zero.
TEST(PresetNumberText, PrintsNineDecimalsOfTheWidenedValue) {
  struct Case {
    float value;
    const char* text;
  };
  const Case cases[] = {
      {1.05f, "1.049999952"},       {0.95f, "0.949999988"},
      {0.57f, "0.569999993"},       {-0.125f, "-0.125000000"},
      {-0.25f, "-0.250000000"},     {0.0f, "0.000000000"},
      {7.0f, "7.000000000"},        {220000.0f, "220000.000000000"},
      {2097152.0f, "2097152.000000000"}, {0.0000026118f, "0.000002612"},
      {0.0000000004f, "0.000000000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(number_text(c.value), c.text);
  }
}

// The largest float, about 3.4e38, has 39 digits before the point; with the point and nine
// decimals that makes 49 characters. The strict comparison leaves one more place in the buffer for
// a terminator.
TEST(PresetNumberText, LargestFloatFitsAndReadsBack) {
  const float largest = std::numeric_limits<float>::max();
  const std::string text = number_text(largest);
  EXPECT_LT(text.size(), static_cast<std::size_t>(kPresetNumberTextSize));
  EXPECT_EQ(parse_finite_float(text), largest);
}

TEST(PresetNumberText, EveryValueOfTheTablesRangeReadsBackToItself) {
  // From 1/64 up a float's spacing exceeds twice the 1e-9 step of nine
  // decimals, so the nearest float of the printed text is the value again
  // (smaller values, such as the per-sample speeds, arrive rounded to 1e-9).
  // Swept over eight octaves past the largest table value, both signs.
  int checked = 0;
  // Growing by 1.73 percent a step gives about 1100 magnitudes, and with three values for each
  // some 3300 checks. The count tested after the loop would expose a sweep that ended early.
  for (float magnitude = 1.0f / 64.0f; magnitude < 3.0e6f; magnitude *= 1.0173f) {
    // The neighbouring float just below is included because a text one digit too coarse would read
    // back as the float next to it.
    for (const float value : {magnitude, -magnitude, std::nextafter(magnitude, 0.0f)}) {
      const auto parsed = parse_finite_float(number_text(value));
      ASSERT_TRUE(parsed.has_value()) << value;
      ASSERT_EQ(*parsed, value) << number_text(value);
      ++checked;
    }
  }
  EXPECT_GT(checked, 2000);
  // Below the swept range the text keeps fewer digits than the float, so the rounded number comes
  // back instead of the original.
  EXPECT_EQ(parse_finite_float(number_text(0.0000026118f)), 0.000002612f);
}

// Members are built in the order they are declared, so the settings must come before the registry
// made from them, and the registry before the setters. Each test gets a new fixture and so starts
// from a new registry.
class PresetSettersTest : public ::testing::Test {
 protected:
  PresetSettersTest() : settings_(std::make_unique<EngineSettings>()), registry_(*settings_) {}

  // These helpers dereference the cast's result, so the number must belong to a registered entry
  // of exactly that class.
  FloatParameter& float_entry(int number) { return *entry_cast<FloatParameter>(registry_.find_parameter(number)); }
  IntParameter& int_entry(int number) { return *entry_cast<IntParameter>(registry_.find_parameter(number)); }
  BoolParameter& bool_entry(int number) { return *entry_cast<BoolParameter>(registry_.find_parameter(number)); }
  ChoiceParameter& choice_entry(int number) { return *entry_cast<ChoiceParameter>(registry_.find_parameter(number)); }
  CurveParameter& curve_entry(int number) { return *entry_cast<CurveParameter>(registry_.find_parameter(number)); }

  test::ScopedTempFolder log_folder_;
  std::unique_ptr<EngineSettings> settings_;
  ParameterRegistry registry_;
  PresetSetters setters_{registry_};
};

TEST_F(PresetSettersTest, EachSetterReachesItsEntryClass) {
  // The ASSERT forms end the test here if a number has another class, before a helper below
  // dereferences a null pointer.
  ASSERT_NE(entry_cast<FloatParameter>(registry_.find_parameter(kFloatEntry)), nullptr);
  ASSERT_NE(entry_cast<IntParameter>(registry_.find_parameter(kIntEntry)), nullptr);
  ASSERT_NE(entry_cast<BoolParameter>(registry_.find_parameter(kBoolEntry)), nullptr);
  ASSERT_NE(entry_cast<ChoiceParameter>(registry_.find_parameter(kChoiceEntry)), nullptr);
  ASSERT_NE(entry_cast<ChoiceParameter>(registry_.find_parameter(kDetectionEntry)), nullptr);
  ASSERT_NE(entry_cast<FloatParameter>(registry_.find_parameter(kRatioEntry)), nullptr);
  ASSERT_NE(entry_cast<CurveParameter>(registry_.find_parameter(kCurveEntry)), nullptr);

  setters_.set_float(kFloatEntry, 1.05f);
  EXPECT_EQ(float_entry(kFloatEntry).value(), 1.05f);
  // A whole number also travels as a float; the integer entry has to make 3 of it.
  setters_.set_float(kIntEntry, 3.0f);
  EXPECT_EQ(int_entry(kIntEntry).value(), 3);
  setters_.set_bool(kBoolEntry, true);
  EXPECT_TRUE(bool_entry(kBoolEntry).value());
  // Switching on and then off means that neither check can pass merely on the starting state.
  setters_.set_bool(kBoolEntry, false);
  EXPECT_FALSE(bool_entry(kBoolEntry).value());
  setters_.set_text(kChoiceEntry, "75");
  EXPECT_EQ(choice_entry(kChoiceEntry).selected_key(), 1);
  setters_.set_text(kChoiceEntry, "50");
  EXPECT_EQ(choice_entry(kChoiceEntry).selected_key(), 0);
  setters_.set_text(kDetectionEntry, "RMS (improved)");
  // A key is not the item's position: this is the third text listed for the entry, yet its key is
  // 4.
  EXPECT_EQ(choice_entry(kDetectionEntry).selected_key(), 4);
  setters_.set_text(kRatioEntry, "0.0078");
  EXPECT_EQ(float_entry(kRatioEntry).value(), 0.0078f);
  EXPECT_FALSE(test::assertion_log_exists());
}

TEST_F(PresetSettersTest, CurvePointRowSetsOnlyItsPoint) {
  // Points 0 and 255 are the two ends of the valid range; the neighbour 254 must stay at zero.
  setters_.set_float_at(kCurveEntry, 0, -3.0f);
  setters_.set_float_at(kCurveEntry, 255, 2.5f);
  EXPECT_EQ(curve_entry(kCurveEntry).points()[0], -3.0f);
  EXPECT_EQ(curve_entry(kCurveEntry).points()[255], 2.5f);
  EXPECT_EQ(curve_entry(kCurveEntry).points()[254], 0.0f);
  setters_.set_float_at(kShortCurveEntry, 63, 1.25f);
  EXPECT_EQ(curve_entry(kShortCurveEntry).points()[63], 1.25f);
  EXPECT_FALSE(test::assertion_log_exists());
}

TEST_F(PresetSettersTest, RowsApplyInOrderAndTheLastRowForAValueStands) {
  // Entry 355 and curve point 7 each appear twice with other rows between, so 0.95 and -1.5 stand
  // only if the rows are applied in sequence.
  static constexpr std::array kRows = {
      float_row(kFloatEntry, 0.5f),       bool_row(kBoolEntry, true),
      text_row(kChoiceEntry, "75"),       curve_row(kCurveEntry, 7, 4.0f),
      float_row(kIntEntry, 7.0f),         float_row(kFloatEntry, 0.95f),
      curve_row(kCurveEntry, 7, -1.5f),
  };
  setters_.apply_rows(kRows);
  EXPECT_EQ(float_entry(kFloatEntry).value(), 0.95f);
  EXPECT_TRUE(bool_entry(kBoolEntry).value());
  EXPECT_EQ(choice_entry(kChoiceEntry).selected_key(), 1);
  EXPECT_EQ(int_entry(kIntEntry).value(), 7);
  EXPECT_EQ(curve_entry(kCurveEntry).points()[7], -1.5f);
  EXPECT_FALSE(test::assertion_log_exists());
}

TEST_F(PresetSettersTest, RowsTheRegistryCannotTakeAreLoggedAndSkipped) {
  // Each bad row sits between two good ones; the walk must log it, leave the
  // registry alone and carry on with the next row.
  struct Case {
    const char* name;
    ValueSetRow bad;
    const char* logged;
  };
  const Case cases[] = {
      {"unregistered float", float_row(kUnregistered, 1.0f), "set_float: parameter 983 is not registered"},
      {"unregistered switch", bool_row(kUnregistered, true), "set_bool: parameter 983 is not registered"},
      {"unregistered text", text_row(kUnregistered, "RMS"), "set_text: parameter 983 is not registered"},
      {"unregistered curve", curve_row(kUnregistered, 0, 1.0f), "set_float_at: parameter 983 is not registered"},
      {"point past the end", curve_row(kCurveEntry, 256, 9.0f), "set_float_at: point 256 is outside parameter 1004"},
      {"point past a short curve", curve_row(kShortCurveEntry, 64, 9.0f),
       "set_float_at: point 64 is outside parameter 2520"},
      {"negative point", curve_row(kCurveEntry, -1, 9.0f), "set_float_at: point -1 is outside parameter 1004"},
      {"point of no curve", curve_row(kFloatEntry, 3, 9.0f), "set_float_at: point 3 is outside parameter 355"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each case keeps earlier messages out of the log compared below.
    test::ScopedTempFolder folder;
    // Entry 355 is itself the target of the "point of no curve" case, so its value must survive
    // that row.
    const float before = float_entry(kFloatEntry).value();
    // The first good row puts the entry back to 2, so a 4 left by the previous case cannot hide a
    // walk that stopped at the bad row.
    const std::array rows = {float_row(kIntEntry, 2.0f), c.bad, float_row(kIntEntry, 4.0f)};
    setters_.apply_rows(rows);
    EXPECT_EQ(int_entry(kIntEntry).value(), 4);
    EXPECT_EQ(float_entry(kFloatEntry).value(), before);
    // The registry is shared by all cases, so a 9 written to any point would still show here.
    for (int j = 0; j < 256; ++j) ASSERT_EQ(curve_entry(kCurveEntry).points()[j], 0.0f) << j;
    for (int j = 0; j < 64; ++j) ASSERT_EQ(curve_entry(kShortCurveEntry).points()[j], 0.0f) << j;
    // Comparing the whole log proves one message for the bad row and none for the good ones.
    EXPECT_EQ(test::read_assertion_log(), std::string("Orvalis: ASSERT failed: ") + c.logged + "\n");
  }
}

}  // namespace
}  // namespace orvalis
