// The base entry: change flags per view, text fields cut to their size, the
// layout elements' texts and the safe formatting of data-given formats.
#include <array>
#include <cstdio>
#include <initializer_list>
#include <string>

#include <gtest/gtest.h>

#include "params/layout_elements.h"
#include "params/parameter.h"
#include "params/text_format.h"

namespace orvalis {
namespace ORVALIS_FILE_NAMESPACE {

// Pins down single entries built on a bare ScratchTexts, without a registry, and the text
// formatting beneath them. The base entry's change flags come first, then its size-limited names
// and its replaceable shown texts, then the layout elements, which carry no value, and the message
// box. The last tests decide which formats fit which arguments and compare integer formatting with
// snprintf. In each test the scratch is declared before the entries, because they are built on it
// and must not outlive it.
TEST(ParameterTest, FreshBaseEntryHoldsNoValue) {
  ScratchTexts scratch;
  Parameter entry(scratch, 7, {"K", "S", "N"}, {"Label|%d"});
  EXPECT_FALSE(entry.has_value());
  EXPECT_EQ(entry.value_count(), 1);
  EXPECT_EQ(entry.value_to_text(0), nullptr);
  EXPECT_STREQ(entry.value_text(), "");
  EXPECT_FLOAT_EQ(entry.normalized_value(0), -1.0f);
  EXPECT_STREQ(entry.display_text(0), "Label|%d") << "the base copies its variant unformatted";
  EXPECT_EQ(entry.display_text(1), nullptr);
}

// take_changed reads a view's flag and clears it in one step: view 2 gets true once and then
// false, while view 5 still finds its own flag set.
TEST(ParameterTest, ChangeFlagsAreKeptPerView) {
  ScratchTexts scratch;
  Parameter entry(scratch, 7, {}, {"x"});
  entry.set_visible(true);
  EXPECT_FALSE(entry.take_changed(2, 0.0)) << "the same visibility marks nothing";
  entry.set_visible(false);
  EXPECT_TRUE(entry.take_changed(2, 0.0));
  EXPECT_FALSE(entry.take_changed(2, 0.0));
  EXPECT_TRUE(entry.take_changed(5, 0.0)) << "other views keep their own flag";

  // An entry starts out enabled, so this assignment changes nothing and must not mark it.
  entry.set_enabled(true);
  EXPECT_FALSE(entry.enabled_changed(0));
  entry.set_enabled(false);
  EXPECT_TRUE(entry.enabled_changed(9));

  entry.hide();
  EXPECT_FALSE(entry.is_translated());
  // Empties view 4's flag left by the earlier changes, so that the check below sees only what the
  // second hide() does.
  entry.take_changed(4, 0.0);
  entry.hide();
  EXPECT_FALSE(entry.take_changed(4, 0.0)) << "hiding a hidden entry marks nothing";
}

TEST(ParameterTest, TextFieldsAreCutToTheirSize) {
  ScratchTexts scratch;
  const std::string long_text(200, 'a');
  // One character more than the shown text keeps at construction, so the two limits can be told
  // apart.
  const std::string variant_128(128, 'v');
  Parameter entry(scratch, 7, {"ABCDEFGHIJ", long_text, long_text}, {variant_128});
  EXPECT_EQ(entry.section().size(), 127u);
  EXPECT_EQ(entry.entry_name().size(), 127u);
  EXPECT_EQ(entry.key(), "ABCDEFGH");
  EXPECT_EQ(entry.variant(0).size(), 128u);
  // The shown text made at construction stops at 127 although the variant keeps 128. A text given
  // through set_translated may have 128, as the next test expects.
  EXPECT_EQ(entry.translated_variant(0).size(), 127u);
}

// Shown texts rewritten by languages of any length stay whole and never
// reach a neighbouring entry's texts (all texts share the scratch's room).
TEST(ParameterTest, ShownTextsRewriteToAnyLengthWithoutTouchingOtherEntries) {
  ScratchTexts scratch;
  Parameter first(scratch, 1, {"K1", "Sec", "Name"}, {"Gain {dB}|%d", "G"});
  Parameter second(scratch, 2, {"K2", "Other", "Entry"}, {"Second|%d"});
  // The array starts out zeroed, so slots without a text read as empty strings.
  const auto texts_of = [](std::initializer_list<std::string> shown) {
    std::array<FixedText, kMaxVariants> texts{};
    int i = 0;
    for (const std::string& text : shown) std::snprintf(texts[static_cast<std::size_t>(i++)].data(), kTextSize, "%s", text.c_str());
    return texts;
  };
  const std::string longest(128, 'w');
  // The cases run in order on the same entry: grow, shrink, longest, empty, grow again. Where
  // expected_first is null, only the length is compared.
  const struct {
    int count;
    std::array<FixedText, kMaxVariants> texts;
    const char* expected_first;
    std::size_t expected_size;
  } cases[] = {
      {2, texts_of({"Verstaerkung in dB|%d", "V"}), "Verstaerkung in dB|%d", 21},
      {1, texts_of({"x"}), "x", 1},
      {4, texts_of({longest, "a", "b", "c"}), nullptr, 128},
      {0, texts_of({}), "", 0},
      {2, texts_of({"Gain again and longer than before|%d", "G"}), "Gain again and longer than before|%d", 36},
  };
  for (const auto& c : cases) {
    first.set_translated(c.count, c.texts);
    EXPECT_EQ(first.translated_count(), c.count);
    EXPECT_EQ(first.translated_variant(0).size(), c.expected_size);
    if (c.expected_first != nullptr) {
      EXPECT_EQ(first.translated_variant(0), c.expected_first);
    }
    EXPECT_EQ(second.translated_variant(0), "Second|%d");
    EXPECT_EQ(second.section(), "Other");
    // The built-in variant keeps its braces and never changes with the language, which is what
    // makes restoring possible later.
    EXPECT_EQ(first.variant(0), "Gain {dB}|%d");
    EXPECT_EQ(first.entry_name(), "Name");
  }
  // The third case had put "c" at this index. The last case set two texts only, so the old one
  // must be gone.
  EXPECT_EQ(first.translated_variant(3), "");
  first.restore_built_in_texts();
  EXPECT_EQ(first.translated_count(), 2);
  // Restoring derives the shown text from the variant again and drops the braces: "{dB}" becomes
  // "dB".
  EXPECT_EQ(first.translated_variant(0), "Gain dB|%d");
  EXPECT_EQ(first.translated_variant(1), "G");
  EXPECT_STREQ(first.display_text(0), "Gain dB|%d");
  EXPECT_EQ(second.translated_variant(0), "Second|%d");
}

TEST(ParameterTest, LayoutElementTexts) {
  ScratchTexts scratch;
  PanelElement panel(scratch, 10362, "Levels", true, 5, -1);
  // A panel shows its title with a bar appended and nothing behind it.
  EXPECT_STREQ(panel.display_text(0), "Levels|");
  EXPECT_FALSE(panel.persisted);
  HeadingElement heading(scratch, 10177, 0, {"Processing"});
  EXPECT_STREQ(heading.display_text(0), "Processing");
  ScopeMarkerElement marker(scratch, 10382, "---ALLSETTINGS START---");
  EXPECT_STREQ(marker.display_text(0), "---ALLSETTINGS START---");
  EXPECT_FALSE(marker.persisted);
  ColumnBreakElement column(scratch, false, true, 3);
  // Column breaks carry no number of their own, so they cannot be looked up in a registry.
  EXPECT_EQ(column.number(), -1);
  EXPECT_EQ(column.display_text(0), nullptr);
  EXPECT_FALSE(column.persisted);
  for (Parameter* element : {static_cast<Parameter*>(&panel), static_cast<Parameter*>(&heading),
                             static_cast<Parameter*>(&marker), static_cast<Parameter*>(&column)}) {
    EXPECT_EQ(element->value_to_text(0), nullptr);
    EXPECT_FALSE(element->has_value());
  }
  PlaceholderElement placeholder(scratch, 1, 0.0f, false);
  EXPECT_STREQ(placeholder.display_text(0), "Not implemented");
  EXPECT_EQ(placeholder.display_text(1), nullptr);
}

TEST(ParameterTest, MessageBoxKeepsWholeTextsAndReportsAnswersOnce) {
  ScratchTexts scratch;
  // The boxes' texts run to hundreds of bytes (a title of 70, a body of over
  // two thousand): a box keeps every byte.
  const std::string title(70, 't');
  const std::string body(2300, 'b');
  MessageBoxElement box(scratch, 10431, {title, body, false, true, false, 640, 420});
  EXPECT_EQ(box.title(), title);
  EXPECT_EQ(box.body(), body);
  EXPECT_EQ(box.box_width, 640);
  EXPECT_EQ(box.box_height, 420);
  EXPECT_FALSE(box.closes());
  EXPECT_FALSE(box.is_visible());
  EXPECT_FALSE(box.take_answered());
  // The argument is the "don't show again" choice. take_answered hands the answer out once and
  // clears it, but the choice itself stays readable.
  box.answer(true);
  EXPECT_TRUE(box.take_answered());
  EXPECT_FALSE(box.take_answered());
  EXPECT_TRUE(box.dont_show_again());
}

TEST(TextFormatTest, ConversionsMustMatchTheArguments) {
  struct Case {
    const char* format;
    bool fits_int;
    bool fits_double;
    bool fits_text;
  };
  // Each format is tried with one int, one double and one text. "%lf" fits because printf ignores
  // the l there, whereas "%ld" and "%Lf" would read an argument of another type. "%*d" wants a
  // second int and "%n" writes through a pointer. Formats without a conversion, "%%d" included,
  // fit every argument because they read none.
  const Case cases[] = {
      {"Bands|%d", true, false, false},   {"Mb3Frq%02d", true, false, false}, {"RDS PI|%X", true, false, false},
      {"%.2f%%", false, true, false},     {"%lf", false, true, false},        {"%Lf", false, false, false},
      {"%s", false, false, true},         {"%ls", false, false, false},       {"%ld", false, false, false},
      {"%n", false, false, false},        {"%*d", false, false, false},       {"%1$d", false, false, false},
      {"100%", false, false, false},      {"no conversion", true, true, true}, {"%%d", true, true, true},
      {"%d %d", false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    EXPECT_EQ(format_fits(c.format, {FormatArg::integer}), c.fits_int);
    EXPECT_EQ(format_fits(c.format, {FormatArg::floating}), c.fits_double);
    EXPECT_EQ(format_fits(c.format, {FormatArg::text}), c.fits_text);
  }
  EXPECT_TRUE(format_fits("%+.2f dB (%.1f%%)", {FormatArg::floating, FormatArg::floating}));
}

TEST(TextFormatTest, IntegerTextsMatchTheCLibrary) {
  // Flags, widths, precision and the narrowing of "%hd" must all match: with a 16-bit short,
  // 123456 prints as -7616.
  const char* formats[] = {"Mb3Frq%02d", "PresF%03d", "Band %d", "%5d|", "%-4d|", "%+d", "%x", "Level %d%%",
                           "%.3d", "% d", "%hd", "plain"};
  // The smallest int is written as a subtraction because 2147483648 does not fit an int literal.
  const int values[] = {0, 7, -7, 42, 123456, -2147483647 - 1, 2147483647};
  for (const char* format : formats) {
    for (int value : values) {
      SCOPED_TRACE(testing::Message() << format << " " << value);
      // Sixteen bytes are too few for "Mb3Frq-2147483648", which needs 18 with its terminator, so
      // cutting is compared as well.
      char ours[16];
      char reference[16];
      format_int(ours, sizeof ours, format, value);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-truncation"
      std::snprintf(reference, sizeof reference, format, value);
#pragma GCC diagnostic pop
      EXPECT_STREQ(ours, reference);
    }
  }
}

}  // namespace
}  // namespace orvalis
