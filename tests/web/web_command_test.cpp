// Value texts from the settings pages: how they become values by the entry's
// class, and what a browser cannot make the processor do with them.
#include "web/web_command.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "params/bool_parameter.h"
#include "params/choice_parameter.h"
#include "params/entry_cast.h"
#include "params/float_parameter.h"
#include "params/int_parameter.h"
#include "params/parameter_registry.h"
#include "params/text_parameter.h"
#include "web/web_connection.h"

namespace orvalis {
namespace ORVALIS_FILE_NAMESPACE {

// ---------------------------------------------------------------------------
// Reading value texts

TEST(WebCommandDigits, SkipLeadingCharactersAndSaturate) {
  struct Case {
    const char* text;
    int base;
    // Empty when the text has no digit of the base, which is different from a text that reads as
    // 0.
    std::optional<std::int32_t> expected;
  };
  // Reading starts at the first digit of the base and stops at the next character that is none.
  // "0x1F" gives 0 because the x ends it, "x1g2" gives 1, and "-5" gives 5 because the minus is
  // skipped like any other leading character. Values too large for the result stop at INT_MAX.
  const Case cases[] = {
      {"1f2A", 16, 0x1F2A},      {"0x1F", 16, 0},        {"-5", 10, 5},          {"+12", 10, 12},
      {" 12a3", 10, 12},         {"x1g2", 16, 1},        {"", 16, std::nullopt}, {"xyz", 10, std::nullopt},
      {"-", 10, std::nullopt},   {"FFFFFFFFFF", 16, INT_MAX}, {"99999999999", 10, INT_MAX},
      {"2147483647", 10, INT_MAX}, {"2147483646", 10, INT_MAX - 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(read_digits(c.text, c.base), c.expected);
  }
}

TEST(WebCommandPositions, LimitedToTheSliderAndNeverNotANumber) {
  EXPECT_EQ(read_position("0.25"), 0.25f);
  EXPECT_EQ(read_position(""), 0.0f);  // an empty value is the slider's start
  EXPECT_EQ(read_position("1.5"), 1.0f);
  EXPECT_EQ(read_position("-3"), 0.0f);
  // 1e30 still fits a float and is limited to 1. 1e40 below is beyond the float range, about
  // 3.4e38, and is refused like an infinity instead of being limited.
  EXPECT_EQ(read_position("1e30"), 1.0f);
  for (const char* text : {"nan", "NAN", "inf", "-inf", "1e40", "-1e40"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(read_position(text), std::nullopt);
  }
}

TEST(WebCommandTexts, PercentEscapesDecodeByteForByte) {
  struct Case {
    std::string text;
    std::string expected;
  };
  // A plus sign stays a plus sign. In "%g1x" the g is passed over and the 1 is read, giving the
  // byte 1. In "%zz1" no digit is found, which gives a NUL, and the NUL ends the text before the
  // 1.
  const Case cases[] = {
      {"%41%42+C", "AB+C"},
      {"ab%4", "ab?"},                   // a percent sign with one character left
      {"ab%", "ab%"},                    // a percent sign at the end
      {"%7c%7C%25", "||%"},
      {"ab%00cd", "ab"},
      {"%zz1", ""},                      // no hexadecimal digits: a NUL
      {"%g1x", "\x01x"},
  };
  // Kept across the cases, so each call has to replace what the one before left behind.
  std::string out = "left over";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_TRUE(decode_web_text(c.text, out));
    EXPECT_EQ(out, c.expected);
  }
  EXPECT_TRUE(decode_web_text(std::string(kMaxDecodedText + 100, 'a'), out));
  EXPECT_EQ(out.size(), kMaxDecodedText);
  std::string escaped;
  // The limit counts decoded characters, not input: three input characters make one A, and the
  // result still reaches the full length.
  for (std::size_t i = 0; i < kMaxDecodedText + 10; ++i) escaped += "%41";
  EXPECT_TRUE(decode_web_text(escaped, out));
  EXPECT_EQ(out, std::string(kMaxDecodedText, 'A'));
}

// The page's escape writes a character above 0xFF as "%u" and four digits:
// one the 8-bit text can hold is taken, any other (or a broken escape)
// refuses the whole text, which then holds nothing of it.
TEST(WebCommandTexts, WideEscapesAreTakenOnlyWhenTheTextCanHoldThem) {
  struct Case {
    std::string text;
    std::optional<std::string> expected;  // nullopt: refused
  };
  const Case cases[] = {
      {"%u00E9", "\xE9"},
      {"caf%u00e9!", "caf\xE9!"},
      {"%u0041%u00FF%E9", "A\xFF\xE9"},
      {"%U00E9", "\xE9"},
      {"a%u0000b", "a"},  // a decoded NUL ends the text, as %00 does
      {"%u20AC", std::nullopt},  // the euro sign
      {"5 %u20AC", std::nullopt},
      {"%u0100", std::nullopt},  // the first code above one byte
      {"%uFFFF", std::nullopt},
      {"%u00E", std::nullopt},  // too few digits
      {"ab%u", std::nullopt},
      {"%u", std::nullopt},
      {"%u00G9", std::nullopt},
      {"%u-0E9", std::nullopt},
      {"%u 0E9", std::nullopt},
      {"%u00E9%u20", std::nullopt},  // a broken escape after a good one
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Set anew for each case, so a refusal must be seen to empty the text and not merely leave it
    // alone.
    std::string out = "left over";
    EXPECT_EQ(decode_web_text(c.text, out), c.expected.has_value());
    EXPECT_EQ(out, c.expected.value_or(""));
  }
}

TEST(WebCommandTexts, FileMacrosAreFoundWhereTheEncoderWouldReadThem) {
  struct Case {
    const char* text;
    bool macro;
  };
  // Backslashes pair up from the left, and only one left over makes the next letter a command. In
  // the case with three, the first two form a pair and the third belongs to the R. Either letter
  // counts in both cases. The last text ends in a single backslash with nothing after it to read.
  const Case cases[] = {
      {R"(NOW \R"/etc/hostname")", true},
      {R"(\r"x")", true},
      {R"(\F"x")", true},
      {R"(\fD"x")", true},
      {R"(\\R"x")", false},  // an escaped backslash, then a plain R
      {R"(\\\R"x")", true},
      {R"(\D \T \W \\ \/)", false},
      {"plain text/with/entries", false},
      {"ends with \\", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(carries_file_macro(c.text), c.macro);
  }
}

// ---------------------------------------------------------------------------
// Storing by the entry's class

class WebValues : public ::testing::Test {
 protected:
  // Every entry gets the number 1, which does no harm because no registry is involved. The caller
  // passes only the arguments between the number and the names.
  template <class T, class... Args>
  T& make(Args&&... args) {
    auto entry = std::make_unique<T>(scratch_, 1, std::forward<Args>(args)..., EntryNames{}, Texts{"Value|%s"});
    T& made = *entry;
    entries_.push_back(std::move(entry));
    return made;
  }
  WebValueResult set(Parameter& entry, const std::string& value) { return set_from_web(entry, value, buffer_); }

  // The keys 10, 20 and 30 differ from the indexes 0 to 2, so a mix-up of key and index shows.
  static constexpr ChoiceItem kRows[] = {{10, "a", "A"}, {20, "b", "B"}, {30, "c", "C"}};

 private:
  // Declared before entries_ and so destroyed after the entries that were built with it.
  ScratchTexts scratch_;
  std::vector<std::unique_ptr<Parameter>> entries_;
  std::string buffer_;
};

TEST_F(WebValues, SwitchIsOnForAnyIntegerButZero) {
  auto& entry = make<BoolParameter>(true);
  // A text without digits switches off and still counts as applied. The minus in "-7" does not
  // matter, and a number too large for an int is still not zero.
  const std::pair<const char*, bool> cases[] = {{"", false}, {"1", true}, {"0", false}, {"-7", true},
                                                 {"x", false}, {"99999999999", true}};
  for (const auto& [text, on] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(set(entry, text), WebValueResult::applied);
    EXPECT_EQ(entry.value(), on);
  }
}

TEST_F(WebValues, FloatSliderPositionsBecomeValuesWithinTheSlider) {
  // Exponent 1, minimum 0, slider maximum 10, one decimal, multiplier 1.
  auto& linear = make<FloatParameter>(FloatScale{0.0f, 10.0f, 10.0f, 1, 1.0f, 1.0f}, 5.0f);
  // 0.123 of the range of 10 is 1.23, which one decimal turns into 1.2. Positions outside 0 to 1
  // are limited first, so "7" gives 10. The last case leaves 5.0, the value the refused texts
  // below must not change.
  const std::pair<const char*, float> cases[] = {{"0.123", 1.2f}, {"1", 10.0f}, {"", 0.0f},
                                                  {"7", 10.0f},     {"-1", 0.0f}, {"0.5", 5.0f}};
  for (const auto& [text, value] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(set(linear, text), WebValueResult::applied);
    EXPECT_FLOAT_EQ(linear.value(), value);
  }
  for (const char* text : {"nan", "inf", "-inf", "1e300"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(set(linear, text), WebValueResult::refused);
    EXPECT_FLOAT_EQ(linear.value(), 5.0f);
  }

  // A steep curve still reaches both ends, and no position leaves them.
  auto& steep = make<DecibelParameter>(FloatScale{0.5f, 4.0f, 3.5f, 2, 20.0f, 1.0f}, 1.0f, 1.0f);
  EXPECT_EQ(set(steep, "0"), WebValueResult::applied);
  EXPECT_FLOAT_EQ(steep.value(), 0.5f);
  EXPECT_EQ(set(steep, "1"), WebValueResult::applied);
  EXPECT_FLOAT_EQ(steep.value(), 4.0f);
  // Limited to position 0 before the curve is applied, so it gives the minimum again.
  EXPECT_EQ(set(steep, "-0.5"), WebValueResult::applied);
  EXPECT_FLOAT_EQ(steep.value(), 0.5f);

  // A display multiplier of 0 puts no grid on the slider: the value stays.
  auto& gridless = make<FloatParameter>(FloatScale{0.0f, 10.0f, 10.0f, 1, 1.0f, 0.0f}, 3.0f);
  set(gridless, "0.5");
  EXPECT_FLOAT_EQ(gridless.value(), 3.0f);
}

TEST_F(WebValues, IntegerSliderPositionsStayInTheRange) {
  auto& entry = make<IntParameter>(IntRange{0, 10, 10}, 3);
  // 0.46 of 10 is 4.6 and rounds to 5, while 0.44 gives 4.4 and rounds to 4. The last case leaves
  // 0, which the refused "nan" below must keep.
  const std::pair<const char*, int> cases[] = {{"0.46", 5}, {"0.44", 4}, {"1", 10}, {"12", 10},
                                                {"-2", 0},   {"", 0}};
  for (const auto& [text, value] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(set(entry, text), WebValueResult::applied);
    EXPECT_EQ(entry.value(), value);
  }
  EXPECT_EQ(set(entry, "nan"), WebValueResult::refused);
  EXPECT_EQ(entry.value(), 0);

  // Rounding half up and truncating toward zero must not step past a range
  // that ends below zero.
  auto& negative = make<IntParameter>(IntRange{-10, -1, 9}, -5);
  set(negative, "1");
  // Position 1 is -10 + 9 = -1. Adding a half gives -0.5, which truncates to 0, one above the
  // maximum, so the result has to be limited to the range after rounding.
  EXPECT_EQ(negative.value(), -1);
}

TEST_F(WebValues, DigitTextsAreReadInTheirBaseAndKeptInTheRange) {
  auto& hex = make<HexIntParameter>(IntRange{0, 65535, 65535}, 0x1234, 4);
  // "10000" is 65536 in base 16, one more than the range allows, and "FFFFFFFF" is far above it;
  // both end at 65535.
  const std::pair<const char*, int> hex_cases[] = {{"1f2A", 0x1F2A}, {"0x1F", 0}, {"FFFFFFFF", 65535},
                                                    {"10000", 65535}};
  for (const auto& [text, value] : hex_cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(set(hex, text), WebValueResult::applied);
    EXPECT_EQ(hex.value(), value);
  }
  EXPECT_EQ(set(hex, "xyz"), WebValueResult::refused);
  EXPECT_EQ(hex.value(), 65535);

  auto& dec = make<DecimalIntParameter>(IntRange{100, 99999, 99899}, 500, 5);
  // The minus is skipped, so "-5" reads as 5 and is raised to the minimum of 100. The long number
  // is limited to the maximum of 99999.
  const std::pair<const char*, int> dec_cases[] = {{"-5", 100}, {"1234", 1234}, {"99999999999", 99999}};
  for (const auto& [text, value] : dec_cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(set(dec, text), WebValueResult::applied);
    EXPECT_EQ(dec.value(), value);
  }
  // Digit fields refuse an empty text, unlike sliders, which take it as their start, and switches,
  // which take it as off. The value of the last case stays.
  EXPECT_EQ(set(dec, ""), WebValueResult::refused);
  EXPECT_EQ(dec.value(), 99999);
}

TEST_F(WebValues, ChoiceIndexesSelectRowsOfTheShownList) {
  auto& entry = make<ChoiceParameter>(kRows, false, 30, 10);
  // Here the sign counts: "-4" is below the first row and selects index 0, and "7" is past the
  // last row and selects index 2.
  const std::pair<const char*, int> cases[] = {{"1", 1}, {"7", 2}, {"-4", 0}, {"2", 2}};
  for (const auto& [text, index] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(set(entry, text), WebValueResult::applied);
    EXPECT_EQ(entry.selected_index(), index);
  }
  EXPECT_EQ(entry.selected_key(), 30);
  // Takes the change left by the cases above, so that the check below sees only what the next set
  // does.
  entry.take_changed(2, 0.0);
  set(entry, "2");
  EXPECT_FALSE(entry.value_changed(2)) << "selecting the selected row is no change";

  // While a custom value is in force the page lists it after the rows.
  auto& custom = make<ChoiceParameter>(kRows, true, 30, 10);
  custom.set_from_text(0, "own value");
  ASSERT_TRUE(custom.is_custom());
  set(custom, "9");
  // The custom value comes after the three rows, so index 9 is limited to it and it stays in
  // force. A real row index then replaces it.
  EXPECT_TRUE(custom.is_custom());
  set(custom, "1");
  EXPECT_EQ(custom.selected_key(), 20);
}

TEST_F(WebValues, TextsAreDecodedCutToCapacityAndNeverReadFiles) {
  auto& entry = make<TextParameter>(8, "start");
  EXPECT_EQ(set(entry, "%41%42+C"), WebValueResult::applied);
  EXPECT_EQ(entry.text(), "AB+C");
  set(entry, "0123456789abc");
  EXPECT_EQ(entry.text(), "01234567");
  // %5C is a backslash and %22 a quote, so the macro appears only after decoding and has to be
  // looked for there. The last text shows that no quote is needed for a refusal.
  for (const char* text : {"%5CR%22/etc/passwd%22", "%5Cf%22x%22", "a%5C%5C%5CR"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(set(entry, text), WebValueResult::refused);
    EXPECT_EQ(entry.text(), "01234567");
  }
  EXPECT_EQ(set(entry, "%5C%5CR"), WebValueResult::applied);
  // The stored text is two backslashes and an R: an escaped backslash followed by a plain letter,
  // which reads no file.
  EXPECT_EQ(entry.text(), "\\\\R");
}

TEST_F(WebValues, ATextWithACharacterBeyondOneByteIsRefusedWhole) {
  auto& entry = make<TextParameter>(8, "start");
  // The 5 before the wide escape is fine by itself but must not be stored alone, since a shortened
  // text would look like a valid entry.
  EXPECT_EQ(set(entry, "5%u20AC"), WebValueResult::refused);
  EXPECT_EQ(entry.text(), "start");
  EXPECT_EQ(set(entry, "caf%u00E9"), WebValueResult::applied);
  EXPECT_EQ(entry.text(), "caf\xE9");
}

TEST_F(WebValues, OtherClassesAreNotSetFromTheWeb) {
  auto& ratio = make<RatioParameter>(0.01f);
  // A separate result from refused: it is the class of the entry that cannot be set, whatever the
  // text says. The value stays as it was.
  EXPECT_EQ(set(ratio, "0.5"), WebValueResult::unknown_type);
  EXPECT_FLOAT_EQ(ratio.value(), 0.01f);
  // An array cannot have zero elements, so one row is declared and the span below takes none of
  // it. The array is static and thus outlives the entry.
  static constexpr ChoiceItem kNoRows[] = {{0, "", ""}};
  auto& menu = make<MenuButtonParameter>(std::span<const ChoiceItem>(kNoRows, 0));
  EXPECT_EQ(set(menu, "0"), WebValueResult::unknown_type);
}

}  // namespace ORVALIS_FILE_NAMESPACE
}  // namespace orvalis
