// Text in and out of every value class: the forms settings files and presets
// depend on, and the edge cases that must leave a value alone.
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "params/bool_parameter.h"
#include "params/choice_parameter.h"
#include "params/curve_parameter.h"
#include "params/display_element.h"
#include "params/float_parameter.h"
#include "params/int_parameter.h"
#include "params/text_parameter.h"

namespace orvalis {
namespace ORVALIS_FILE_NAMESPACE {

// Drives every kind of value entry through its text forms and checks what is stored and what is
// written back. Texts enter by set_from_text and numbers by set_value or a slider position;
// value_to_text then gives the settings form, value_text the shown value alone, and display_text a
// labelled line. The case tables run in order against one entry, so a refused text is expected to
// show the value left by the row before it, and moving a row changes what it tests.
const EntryNames kNames{"Key", "Section", "Name"};

// The expected value is a double so that one type serves switches, integers and floats; each test
// converts it to the type of its entry before comparing.
struct TextCase {
  const char* text;
  double expected;
};

class ValueParameterTest : public ::testing::Test {
 protected:
  // Entries built in a test body borrow this object, and as a fixture member it outlives those
  // locals. Entries of one test share it, while GoogleTest builds a new fixture for the next test.
  ScratchTexts scratch;
};

// The number at the start decides: zero is off and anything else is on, so " -7x" is on. "abc" has
// no number and counts as 0, whereas empty text changes nothing. The empty text therefore appears
// twice, once after an off and once after an on.
TEST_F(ValueParameterTest, BoolReadsLeadingIntegerAndIgnoresEmptyText) {
  const std::vector<TextCase> cases = {
      {"2", 1}, {"0", 0}, {"", 0}, {"1", 1}, {"abc", 0}, {" -7x", 1}, {"99999999999", 1}, {"", 1},
  };
  BoolParameter entry(scratch, 1, false, kNames, {"Enabled|%s"});
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.text);
    entry.set_from_text(0, c.text);
    EXPECT_EQ(entry.value(), c.expected != 0);
    // Settings get the normalised form, not the text that came in: "2" is written back as "1".
    EXPECT_STREQ(entry.value_to_text(0), c.expected != 0 ? "1" : "0");
    EXPECT_STREQ(entry.display_text(0), c.expected != 0 ? "Enabled|YES" : "Enabled|NO");
  }
}

// Nine significant digits are enough to tell any two floats apart, which is why 0.1f is written as
// 0.100000001. The two decimals of the scale and of the display format must not shorten the
// settings text, or saved values would drift.
TEST_F(ValueParameterTest, FloatWritesNineDigitsTrimmed) {
  const std::vector<std::pair<float, const char*>> cases = {
      {0.1f, "0.100000001"}, {3.0f, "3"}, {1.5f, "1.5"}, {0.05f, "0.050000001"},
      {0.0f, "0"},           {-2.5f, "-2.5"}, {1000000.0f, "1000000"},
  };
  FloatParameter entry(scratch, 1, FloatScale{0, 10, 10, 2, 1, 1}, 0.0f, kNames, {"Level|%.2f"});
  for (const auto& [value, text] : cases) {
    SCOPED_TRACE(text);
    entry.set_value(value);
    EXPECT_STREQ(entry.value_to_text(0), text);
    const std::string written = entry.value_to_text(0);
    // Moves the entry off the value first; otherwise a read that did nothing would pass the
    // comparison below.
    entry.set_value(value + 1.0f);
    entry.set_from_text(0, written);
    EXPECT_EQ(entry.value(), value) << "the written text reads back to the same float";
  }
}

// "1e39" is a valid number but exceeds the largest float, about 3.4e38, so it is refused like nan
// and inf and 12.5 stays. "abc" is not refused: it reads as 0. -300 lies below the slider's lower
// end and is stored as it is.
TEST_F(ValueParameterTest, FloatTextInputStoresFiniteNumbersUnclampedAndRefusesTheRest) {
  const std::vector<TextCase> cases = {
      {"12.5xyz", 12.5},  // leading number, beyond the slider's end: stored
      {"", 12.5},        {"nan", 12.5}, {"inf", 12.5}, {"-inf", 12.5}, {"1e39", 12.5},
      {"abc", 0.0},      {"-3e2", -300.0},
  };
  FloatParameter entry(scratch, 1, FloatScale{0, 10, 10, 2, 1, 1}, 5.0f, kNames, {"Level|%.2f"});
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.text);
    entry.set_from_text(0, c.text);
    EXPECT_FLOAT_EQ(entry.value(), static_cast<float>(c.expected));
  }
}

TEST_F(ValueParameterTest, FloatDisplayAppliesOffsetAndMultiplierAndClampsDecimals) {
  // The multiplier 100 turns the stored 0.25 into 25. The display format brings its own two
  // decimals, while value_text takes the single decimal of the scale. With one display form only
  // index 0 exists; other indexes give null.
  FloatParameter percent(scratch, 1, FloatScale{0, 1, 1, 1, 1, 100}, 0.25f, kNames, {"Pilot volume|%.2f%%"});
  EXPECT_STREQ(percent.display_text(0), "Pilot volume|25.00%");
  EXPECT_STREQ(percent.value_text(), "25.0");
  EXPECT_EQ(percent.display_text(1), nullptr);
  EXPECT_EQ(percent.display_text(-1), nullptr);

  FloatParameter negative(scratch, 2, FloatScale{0, 1, 1, -1, 1, 1}, 2.75f, kNames, {"x|%.1f"});
  EXPECT_STREQ(negative.value_text(), "3") << "negative decimals print as none";
  // Twelve decimals are cut to nine, the upper limit.
  FloatParameter many(scratch, 3, FloatScale{0, 1, 1, 12, 1, 1}, 0.5f, kNames, {"x|%.1f"});
  EXPECT_STREQ(many.value_text(), "0.500000000");
}

// A display format is used only if it holds a single floating-point conversion. printf would
// otherwise read an argument of the wrong type or one that was never passed, and %n would even
// write through it, so such a format comes out as plain text.
TEST_F(ValueParameterTest, FloatDisplayWithAWrongConversionIsCopiedLiterally) {
  FloatParameter entry(scratch, 1, FloatScale{}, 0.5f, kNames, {"Level|%s", "Level|%d", "Level|%n", "L|%.1f %f"});
  EXPECT_STREQ(entry.display_text(0), "Level|%s");
  EXPECT_STREQ(entry.display_text(1), "Level|%d");
  EXPECT_STREQ(entry.display_text(2), "Level|%n");
  EXPECT_STREQ(entry.display_text(3), "L|%.1f %f") << "a second conversion has no argument";
}

TEST_F(ValueParameterTest, FloatSliderSnapsToGridAndInvertsTheWarp) {
  FloatParameter linear(scratch, 1, FloatScale{0, 10, 10, 2, 1, 1}, 0.0f, kNames, {"x|%.2f"});
  // 0.3333 of the range 0 to 10 is 3.333, which snaps to 3.33 on the grid of two decimals. That
  // grid of 0.01 over a range of 10 also gives the 1000 steps.
  linear.set_slider_position(0.3333f);
  EXPECT_FLOAT_EQ(linear.value(), 3.33f);
  EXPECT_FLOAT_EQ(linear.slider_steps(), 1000.0f);

  // Reading the position must undo the curve used when setting it, or a slider would jump away
  // from where it was put. The tolerance leaves room for snapping and float rounding.
  for (float exponent : {3.0f, 8.0f, 20.0f}) {
    FloatParameter curved(scratch, 2, FloatScale{0, 100, 100, 2, exponent, 1}, 0.0f, kNames, {"x|%.2f"});
    for (float x : {0.05f, 0.2f, 0.4f, 0.6f, 0.9f}) {
      SCOPED_TRACE(testing::Message() << "exponent " << exponent << " position " << x);
      curved.set_slider_position(x);
      EXPECT_NEAR(curved.slider_position(), x, 1e-4);
    }
  }
}

TEST_F(ValueParameterTest, DecibelAndRatioReadouts) {
  struct Case {
    float reference;
    float value;
    const char* shown;
  };
  // The decibels are 20 * log10(value / reference): 1 over 2 gives -6.02. Reference 0 marks a
  // value stored as gain minus 1, so 0 means gain 1 and +0.00 dB. Silence and tiny values stop at
  // -99 instead of minus infinity. The percentage is the value times 100 and ignores the
  // reference.
  const std::vector<Case> cases = {
      {1.0f, 0.0f, "Gain|-99.00 dB (0.0%)"},
      {0.0f, 0.0f, "Gain|+0.00 dB (0.0%)"},  // stored as gain minus 1
      {1.0f, 10.0f, "Gain|+20.00 dB (1000.0%)"},
      {2.0f, 1.0f, "Gain|-6.02 dB (100.0%)"},
      {1.0f, 1e-9f, "Gain|-99.00 dB (0.0%)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    DecibelParameter entry(scratch, 1, FloatScale{0, 1, 1, 2, 1, 100}, c.value, c.reference, kNames,
                           {"Gain|%+.2f dB (%.1f%%)"});
    EXPECT_STREQ(entry.display_text(0), c.shown);
  }
  // The frequency is 1 / (2 * time): 0.005 s gives 100 Hz. A time of 0 is divided as if it were
  // 0.000001 s, which gives 500000 Hz, though the time itself is still shown as 0.
  RatioParameter rise(scratch, 2, 0.005f, kNames, {"Rise Time|%.4f s (%.0fHz)"});
  EXPECT_STREQ(rise.display_text(0), "Rise Time|0.0050 s (100Hz)");
  rise.set_value(0.0f);
  EXPECT_STREQ(rise.display_text(0), "Rise Time|0.0000 s (500000Hz)");
}

// Unlike the float entry, parsed integers are clamped to the range. "abc" reads as 0 and is raised
// to the minimum 1, and a number too large for an int ends at the nearer limit instead of wrapping
// round.
TEST_F(ValueParameterTest, IntClampsParsedTextAndSaturatesHugeNumbers) {
  const std::vector<TextCase> cases = {
      {"12", 9}, {"-3", 1}, {"abc", 1}, {"5", 5}, {"", 5}, {"99999999999", 9}, {"-99999999999", 1}, {" 7 apples", 7},
  };
  IntParameter entry(scratch, 1, IntRange{1, 9, 10}, 4, kNames, {"Bands|%d"});
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.text);
    entry.set_from_text(0, c.text);
    EXPECT_EQ(entry.value(), static_cast<int>(c.expected));
    EXPECT_EQ(entry.value_to_text(0), std::to_string(static_cast<int>(c.expected)));
  }
  EXPECT_STREQ(entry.display_text(0), "Bands|7");

  // The limits are applied minimum first: 0 is raised to 10, then lowered to 5.
  IntParameter inverted(scratch, 2, IntRange{10, 5, 1}, 7, kNames, {"x|%d"});
  inverted.set_from_text(0, "0");
  EXPECT_EQ(inverted.value(), 5) << "the maximum wins when min > max";

  // With the full int range no clamp can hide an overflow: a wrapped 2147483648 would show up as
  // INT32_MIN. The normalized 1e20 checks the same for the conversion from float.
  IntParameter wide(scratch, 3, IntRange{INT32_MIN, INT32_MAX, 1}, 0, kNames, {"x|%d"});
  wide.set_from_text(0, "2147483648");
  EXPECT_EQ(wide.value(), INT32_MAX);
  wide.set_from_text(0, "-2147483649");
  EXPECT_EQ(wide.value(), INT32_MIN);
  wide.set_normalized_value(0, 1e20f);
  EXPECT_EQ(wide.value(), INT32_MAX);
}

// The active preset starts at -1 ("none"), outside its range: saved and read
// again it must stay "none" rather than become preset 0 (found by the
// parameter-text fuzz target). Other values outside the range still clamp.
TEST_F(ValueParameterTest, IntDefaultOutsideItsRangeSurvivesASaveAndLoad) {
  IntParameter active(scratch, 532, IntRange{0, 65536, 65536}, -1, kNames, {"Preset active|%d"});
  EXPECT_STREQ(active.value_to_text(0), "-1");
  active.set_from_text(0, active.value_to_text(0));
  EXPECT_EQ(active.value(), -1);
  active.set_from_text(0, "-2");
  EXPECT_EQ(active.value(), 0);
  active.set_from_text(0, "70000");
  EXPECT_EQ(active.value(), 65536);
  // The value is 65536 by now, so -1 is accepted because it is the initial value, not because it
  // is the current one.
  active.set_from_text(0, "-1");
  EXPECT_EQ(active.value(), -1);
}

// Settings stay decimal in both directions: 0xC0DE is written as 49374, and "10" is read as ten,
// not sixteen. Hex appears only in the shown texts, lower case in value_text and upper case
// through the %X of the display format.
TEST_F(ValueParameterTest, HexIntShowsHexButReadsDecimal) {
  HexIntParameter pi(scratch, 1, IntRange{0, 65535, 65535}, 0xC0DE, 4, kNames, {"RDS PI|%X"});
  EXPECT_STREQ(pi.value_text(), "c0de");
  EXPECT_STREQ(pi.display_text(0), "RDS PI|C0DE");
  EXPECT_STREQ(pi.value_to_text(0), "49374");
  pi.set_from_text(0, "10");
  EXPECT_EQ(pi.value(), 10);
  EXPECT_EQ(pi.type_code(), TypeCode::hex_integer);
}

// Each row holds a key, the text used in settings and the text shown to the user. The tests below
// depend on both the keys and the row order.
constexpr ChoiceItem kSpeeds[] = {{1, "1", "Short term"}, {2, "2", "Long term"}};

TEST_F(ValueParameterTest, ChoiceSelectsBySettingsTextAndKeepsSelectionOnUnknownText) {
  struct Case {
    const char* text;
    const char* written;
    const char* shown;
  };
  const std::vector<Case> cases = {
      {"2", "2", "Long term"}, {"7", "2", "Long term"}, {"", "2", "Long term"},
      {"Short term", "2", "Long term"},  // the shown text is not a settings text
      {"1", "1", "Short term"},
  };
  ChoiceParameter entry(scratch, 1, kSpeeds, false, 10, 1, kNames, {"Speed|%s"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    entry.set_from_text(0, c.text);
    EXPECT_STREQ(entry.value_to_text(0), c.written);
    EXPECT_STREQ(entry.value_text(), c.shown);
  }
  EXPECT_STREQ(entry.display_text(0), "Speed|Short term");
  // With the first row selected, 0.1 equals its key 1 divided by the 10 given to the constructor;
  // its index 0 would give 0.
  EXPECT_FLOAT_EQ(entry.normalized_value(0), 0.1f);
}

// An initial key that no row has leaves the index at -1, yet reading falls back to the first row,
// so a save still writes a valid settings text.
TEST_F(ValueParameterTest, ChoiceWithUnknownInitialKeyReadsAsFirstRow) {
  ChoiceParameter entry(scratch, 1, kSpeeds, false, 10, 5, kNames, {"Speed|%s"});
  EXPECT_EQ(entry.selected_index(), -1);
  EXPECT_STREQ(entry.value_to_text(0), "1");
  EXPECT_EQ(entry.selected_key(), 1);

  constexpr ChoiceItem kTwice[] = {{3, "a", "A"}, {3, "b", "B"}};
  ChoiceParameter twice(scratch, 2, kTwice, false, 10, 3, kNames, {"x|%s"});
  EXPECT_EQ(twice.selected_index(), 1) << "the last row with the key";
}

// Where custom entries are allowed, a text matching no row is kept as the value: settings and the
// display line carry it, while value_text shows only "---". Selecting kCustomKey again must not
// lose that text, and a known settings text ends the custom state.
TEST_F(ValueParameterTest, ChoiceCustomEntryOnlyWhenAllowed) {
  ChoiceParameter custom(scratch, 1, kSpeeds, true, 10, 1, kNames, {"Speed|%s"});
  custom.set_from_text(0, "My own");
  EXPECT_TRUE(custom.is_custom());
  EXPECT_STREQ(custom.value_to_text(0), "My own");
  EXPECT_STREQ(custom.value_text(), "---");
  EXPECT_STREQ(custom.display_text(0), "Speed|My own");
  EXPECT_EQ(custom.selected_key(), kCustomKey);
  custom.select_key(kCustomKey);
  EXPECT_TRUE(custom.is_custom());
  custom.set_from_text(0, "2");
  EXPECT_FALSE(custom.is_custom());
  EXPECT_STREQ(custom.value_to_text(0), "2");

  ChoiceParameter plain(scratch, 2, kSpeeds, false, 10, 2, kNames, {"Speed|%s"});
  plain.set_from_text(0, "My own");
  EXPECT_FALSE(plain.is_custom());
  EXPECT_STREQ(plain.value_to_text(0), "2");
}

// Without rows there is nothing to select, so the readers must give an empty text and 0 rather
// than touch a first row. The %s of the label is filled with nothing.
TEST_F(ValueParameterTest, MenuButtonWithoutRowsShowsItsLabel) {
  MenuButtonParameter reset(scratch, 10371, {}, {"", "", "Reset"}, {"RESET|%s"});
  EXPECT_EQ(reset.selected_index(), -1);
  EXPECT_STREQ(reset.display_text(0), "RESET|");
  EXPECT_STREQ(reset.value_to_text(0), "");
  EXPECT_FLOAT_EQ(reset.normalized_value(0), 0.0f);
}

// Here empty text is a real value and clears the entry, unlike for number entries. The initial
// text is cut to the capacity as well, so reset brings back "abcde" and not the full eight
// letters.
TEST_F(ValueParameterTest, TextIsCutToCapacityAndClearedByEmptyText) {
  TextParameter entry(scratch, 1, 5, "abcdefgh", kNames, {"File|%s"});
  EXPECT_EQ(entry.text(), "abcde");
  EXPECT_FALSE(entry.has_value());
  entry.set_from_text(0, "xy");
  EXPECT_STREQ(entry.value_to_text(0), "xy");
  EXPECT_STREQ(entry.display_text(0), "File|xy");
  entry.set_from_text(0, "");
  EXPECT_STREQ(entry.value_to_text(0), "");
  entry.reset();
  EXPECT_EQ(entry.text(), "abcde");
}

// Names carry whole hertz, so close points at the low end get the same name, as points 0 and 1 do
// with 10 Hz. A name alone therefore does not identify a point. The loop counts the neighbours
// with equal frequency.
TEST_F(ValueParameterTest, CurvePointNamesShareLowFrequencies) {
  CurveBlock block = make_curve_block(9, 1);
  block.points[3] = -1.25f;
  CurveParameter curve(scratch, 1, false, block, {"EqPeq", "Equalizer", "EQ"}, {"EQ"});
  ASSERT_EQ(curve.value_count(), 256);
  EXPECT_STREQ(curve.settings_name(0), "EQ 10 Hz");
  EXPECT_STREQ(curve.settings_name(1), "EQ 10 Hz");
  EXPECT_STREQ(curve.settings_name(255), "EQ 23281 Hz");
  int shared = 0;
  for (int j = 1; j < 256; ++j) {
    shared += CurveParameter::point_frequency(j, 256) == CurveParameter::point_frequency(j - 1, 256);
  }
  EXPECT_EQ(shared, 16);
}

TEST_F(ValueParameterTest, CurvePointsConvertAndCountRevisions) {
  CurveBlock block = make_curve_block(9, 1);
  block.points[3] = -1.25f;
  CurveParameter curve(scratch, 1, false, block, kNames, {"EQ"});
  EXPECT_STREQ(curve.value_to_text(3), "-1.25");
  EXPECT_STREQ(curve.value_to_text(0), "0");
  curve.set_from_text(2, "0.1");
  EXPECT_STREQ(curve.value_to_text(2), "0.1");
  EXPECT_EQ(curve.block().revision, 1);
  // The revision counts real changes only: three refused texts and a repeat of the stored value
  // add nothing. Indexes outside 0 to 255 are ignored on writing and give null on reading, and a
  // reset adds one to the revision.
  for (const char* refused : {"", "nan", "1e39"}) curve.set_from_text(2, refused);
  curve.set_from_text(2, "0.1");
  EXPECT_EQ(curve.block().revision, 1) << "refused and unchanged texts leave the revision";
  curve.set_from_text(256, "5");
  curve.set_from_text(-1, "5");
  EXPECT_EQ(curve.value_to_text(256), nullptr);
  curve.reset();
  EXPECT_FLOAT_EQ(curve.points()[2], 0.0f);
  EXPECT_EQ(curve.block().revision, 2);
}

// The interval is held between 0.00125 and 5, and unusable text keeps it. A reset halves it only
// if the half is still in range: 0.002 stays, because 0.001 is too small, while 0.5 becomes 0.25.
TEST_F(ValueParameterTest, WaveformIntervalIsLimitedAndHalvedWithinRange) {
  const std::vector<TextCase> cases = {
      {"7", 5.0}, {"0.0001", 0.00125}, {"", 0.00125}, {"nan", 0.00125}, {"0.002", 0.002},
  };
  WaveformDisplayElement display(scratch, 2612, false, {}, 0.0125f, nullptr, kNames, {""});
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.text);
    display.set_from_text(0, c.text);
    EXPECT_FLOAT_EQ(display.interval(), static_cast<float>(c.expected));
  }
  display.reset();
  EXPECT_FLOAT_EQ(display.interval(), 0.002f) << "0.001 would be below the lower end";
  display.set_from_text(0, "0.5");
  display.reset();
  EXPECT_STREQ(display.value_to_text(0), "0.250000");

  // With a master given, the follower reads and changes the master's interval; its own 1.0 plays
  // no part.
  WaveformDisplayElement follower(scratch, 1, true, {}, 1.0f, &display, kNames, {""});
  EXPECT_FLOAT_EQ(follower.interval(), 0.25f);
  follower.reset();
  EXPECT_FLOAT_EQ(display.interval(), 0.125f) << "a follower halves its master's scale";
  display.persisted = false;
  EXPECT_EQ(display.value_to_text(0), nullptr);
}

}  // namespace
}  // namespace orvalis
