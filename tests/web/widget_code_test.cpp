// The widget code of every kind of entry, on a page and in a change reply: the
// exact texts the page script builds the controls from, and that no text of
// an entry can break out of the script string it travels in.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "params/bool_parameter.h"
#include "params/choice_parameter.h"
#include "params/display_element.h"
#include "params/float_parameter.h"
#include "params/int_parameter.h"
#include "params/layout_elements.h"
#include "params/parameter_registry.h"
#include "params/text_parameter.h"
#include "web/web_connection.h"
#include "web/widget_code.h"

namespace orvalis {
namespace ORVALIS_FILE_NAMESPACE {

const EntryNames kNames{"Key", "Section", "Name"};

// The fixed text around an entry on a page: one document.write call whose argument adds up BoxIn,
// the control's own code and BoxOut. A reply has none of this wrapping.
const std::string kScriptOpen = "<script type=\"text/javascript\">document.write(";
const std::string kScriptClose = " + BoxOut());</script>";

// The option lists below show the third text of each row. The apostrophe in "Be'ta" makes every
// list built from these rows check the escaping of row texts as well.
const ChoiceItem kItems[] = {{0, "a", "Alpha"}, {1, "b", "Be'ta"}, {2, "c", "Gamma"}};

class WidgetCodeTest : public ::testing::Test {
 protected:
  // The page form of an entry, with -1 as the dragged number, so that no slider counts as being
  // dragged.
  std::string page(Parameter& entry) {
    TextConnection out;
    write_widget_code(out, entry, false, -1, widget_scratch);
    return out.text;
  }
  // The change-reply form. `dragged_id` is the number of the slider the user is moving, or -1 for
  // none; it decides between the full and the short answer.
  std::string reply(Parameter& entry, int dragged_id) {
    TextConnection out;
    write_widget_code(out, entry, true, dragged_id, widget_scratch);
    return out.text;
  }
  // Builds the expected page text. Style, label and code go in exactly as given, so a caller must
  // pass them already escaped. The defaults stand for an enabled entry of width 100.
  static std::string box(int number, const std::string& style, const std::string& label, const std::string& code,
                         const char* enabled = "enabled", int width = 100) {
    return kScriptOpen + "BoxIn(" + std::to_string(number) + ", '" + style + "', '" + label + "', '" + enabled +
           "', false, " + std::to_string(width) + ") + " + code + kScriptClose;
  }

  std::unique_ptr<ParameterRegistry> registry = ParameterRegistry::unfilled("");
  WidgetScratch widget_scratch;
  // Handed to every entry's constructor. The entries are locals of the test bodies, so they are
  // destroyed before this member of the fixture.
  ScratchTexts scratch;
};

TEST(WidgetTextSplit, LabelAndValuePartAreCutAndFurtherBarsDropped) {
  struct Case {
    std::string text, label, value;
    bool has_split;
  };
  // Longer than both limits the cases show: a label keeps 31 characters and a value part 32.
  const std::string forty(40, 'x');
  // The dropped bars don't count towards the value's limit: 20 a's, a bar and 20 b's give 20 + 12
  // = 32 characters. "Levels|" still has a split although its value is empty, which is why
  // has_split is checked apart from the value.
  const std::vector<Case> cases = {
      {"Gain|3.0 dB", "Gain", "3.0 dB", true},
      {"A|B|C", "A", "BC", true},
      {forty + "|v", std::string(31, 'x'), "v", true},
      {std::string(31, 'y') + "|v", std::string(31, 'y'), "v", true},
      {"L|" + forty, "L", std::string(32, 'x'), true},
      {"L|" + std::string(20, 'a') + "|" + std::string(20, 'b'), "L", std::string(20, 'a') + std::string(12, 'b'),
       true},
      {"Levels|", "Levels", "", true},
      {" | ", " ", " ", true},
      {"No split here", "No split here", "", false},
      {forty, std::string(31, 'x'), "", false},
      {"", "", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const WidgetTextSplit split = split_widget_text(c.text);
    EXPECT_EQ(split.label(), c.label);
    EXPECT_EQ(split.value(), c.value);
    EXPECT_EQ(split.has_split, c.has_split);
  }
}

TEST(WidgetEscape, EveryCharacterThatEndsAStringATagOrAScriptBecomesAReference) {
  std::string out = "kept:";
  // The text already in `out` has to survive, since the function appends. Bars, percent signs and
  // the byte E9 pass unchanged, while the control characters, DEL included, become numeric
  // references.
  append_widget_escaped(out, "a'b\"c<d>e&f\\g\nh\ri\tj|k%l\x7Fm\xE9");
  EXPECT_EQ(out, "kept:a&#39;b&#34;c&lt;d&gt;e&amp;f&#92;g&#10;h&#13;i&#9;j|k%l&#127;m\xE9");
}

// The second argument of WidgetButton is the state a click asks for, the opposite of the present
// one: 0 for a switch that is on, 1 for one that is off. The value part after the bar does not
// appear, as the style already shows the state.
TEST_F(WidgetCodeTest, SwitchesSendTheValueAClickSetsAndTheirStyle) {
  BoolParameter on(scratch, 3, true, kNames, {"Enabled|%s"});
  BoolParameter off(scratch, 4, false, kNames, {"Enabled|%s"});
  EXPECT_EQ(page(on), box(3, "on", "Enabled", "WidgetButton(3, 0)"));
  EXPECT_EQ(page(off), box(4, "off", "Enabled", "WidgetButton(4, 1)"));
  // Disabling changes the style and the box's enabled word, but not the value a click would send.
  // The width reaches the box alone, and a reply carries neither width nor label.
  on.set_enabled(false);
  off.set_enabled(false);
  off.layout.width = 50;
  EXPECT_EQ(page(on), box(3, "on-disabled", "Enabled", "WidgetButton(3, 0)", "disabled"));
  EXPECT_EQ(page(off), box(4, "off-disabled", "Enabled", "WidgetButton(4, 1)", "disabled", 50));
  EXPECT_EQ(reply(on, -1), "1|on-disabled|WidgetButton(3, 0)");
}

TEST_F(WidgetCodeTest, SlidersCarryPositionStepValuePartLabelAndEnabledFlag) {
  // Position is 5 / 20 = 0.25. The step is one unit of the last decimal place over the span, 0.1 /
  // 20 = 0.005.
  FloatParameter linear(scratch, 7, FloatScale{0.0f, 20.0f, 20.0f, 1, 1.0f, 1.0f}, 5.0f, kNames, {"Gain|%.1f dB"});
  // The fifth scale value, 2, bends the position to the square root of 0.25, which is 0.5; the
  // step stays as for the linear slider.
  FloatParameter curved(scratch, 8, FloatScale{0.0f, 20.0f, 20.0f, 1, 2.0f, 1.0f}, 5.0f, kNames, {"Gain|%.1f dB"});
  // The position follows the stored factor, 1 / 2 = 0.5, and not the decibels in the text, where a
  // factor of 1 reads 0.0 dB. The step takes its two decimals from the scale, 0.01 / 2 = 0.005,
  // though the text shows one.
  DecibelParameter decibel(scratch, 9, FloatScale{0.0f, 2.0f, 2.0f, 2, 1.0f, 1.0f}, 1.0f, 1.0f, kNames,
                           {"Drive|%.1f dB"});
  IntParameter integer(scratch, 10, IntRange{0, 10, 10}, 3, kNames, {"Count|%d"});
  EXPECT_EQ(page(linear), box(7, "panel2", "Gain", "WidgetSlider(7, 0.250000, 0.005000, '5.0 dB', 'Gain', 1)"));
  EXPECT_EQ(page(curved), box(8, "panel2", "Gain", "WidgetSlider(8, 0.500000, 0.005000, '5.0 dB', 'Gain', 1)"));
  EXPECT_EQ(page(decibel), box(9, "panel2", "Drive", "WidgetSlider(9, 0.500000, 0.005000, '0.0 dB', 'Drive', 1)"));
  // A disabled slider keeps the style "panel2", unlike a switch; the box's word and the last
  // argument, 0, tell the script instead.
  integer.set_enabled(false);
  EXPECT_EQ(page(integer),
            box(10, "panel2", "Count", "WidgetSlider(10, 0.300000, 0.100000, '3', 'Count', 0)", "disabled"));
}

TEST_F(WidgetCodeTest, ReplyRefreshesOnlyTheValueTextOfTheDraggedSlider) {
  FloatParameter slider(scratch, 7, FloatScale{0.0f, 20.0f, 20.0f, 1, 1.0f, 1.0f}, 5.0f, kNames, {"Gain|%.1f dB"});
  // When the dragged number is the slider's own, the reply starts with 2 and holds just the value
  // text, so the control under the user's pointer is not rebuilt. Any other number gives the full
  // form, starting with 1.
  EXPECT_EQ(reply(slider, 7), "2|panel2|function f() {return '5.0 dB';} f();");
  EXPECT_EQ(reply(slider, 8), "1|panel2|WidgetSlider(7, 0.250000, 0.005000, '5.0 dB', 'Gain', 1)");
  EXPECT_EQ(reply(slider, -1), "1|panel2|WidgetSlider(7, 0.250000, 0.005000, '5.0 dB', 'Gain', 1)");
  // A page never takes the short form, whatever it passes.
  TextConnection out;
  write_widget_code(out, slider, false, 7, widget_scratch);
  EXPECT_EQ(out.text, box(7, "panel2", "Gain", "WidgetSlider(7, 0.250000, 0.005000, '5.0 dB', 'Gain', 1)"));
}

// A reply separates its fields with bars, so a bar inside a value would be taken for a field's
// end; it travels as %7C, and the percent sign as %25 to keep the encoding reversible. The page
// form has no such fields. The name also keeps its bar there, which shows that a text field does
// not get its text from the split, where further bars are dropped.
TEST_F(WidgetCodeTest, ReplyEncodesPercentAndBarOnlyThere) {
  FloatParameter mix(scratch, 11, FloatScale{0.0f, 100.0f, 100.0f, 0, 1.0f, 1.0f}, 50.0f, kNames, {"Mix|%.0f%%"});
  TextParameter name(scratch, 12, 128, "a|b%c", kNames, {"Name|%s"});
  EXPECT_EQ(reply(mix, -1), "1|panel2|WidgetSlider(11, 0.500000, 0.010000, '50%25', 'Mix', 1)");
  EXPECT_EQ(reply(mix, 11), "2|panel2|function f() {return '50%25';} f();");
  EXPECT_EQ(reply(name, -1), "1|panel2|WidgetString(12, 'a%7Cb%25c')");
  EXPECT_EQ(page(mix), box(11, "panel2", "Mix", "WidgetSlider(11, 0.500000, 0.010000, '50%', 'Mix', 1)"));
  EXPECT_EQ(page(name), box(12, "panel2", "Name", "WidgetString(12, 'a|b%c')"));
}

TEST_F(WidgetCodeTest, SliderOutsideItsSpanOrWithAnEmptySpanStaysANumberFromZeroToOne) {
  FloatParameter above(scratch, 20, FloatScale{0.0f, 10.0f, 10.0f, 1, 1.0f, 1.0f}, 15.0f, kNames, {"A|%.1f"});
  // Below its span and with a curve of 2, the position would be the root of a negative number, so
  // it has to be limited before the curve is applied. The value text still shows the real -5.0.
  FloatParameter below(scratch, 21, FloatScale{0.0f, 10.0f, 10.0f, 1, 2.0f, 1.0f}, -5.0f, kNames, {"B|%.1f"});
  // With equal ends both position and step would divide by zero; both are written as 0 instead.
  // The integer range from 4 to 4 behaves the same way.
  FloatParameter flat(scratch, 22, FloatScale{1.0f, 1.0f, 1.0f, 0, 1.0f, 1.0f}, 1.0f, kNames, {"C|%.0f"});
  IntParameter single(scratch, 23, IntRange{4, 4, 1}, 4, kNames, {"D|%d"});
  EXPECT_EQ(reply(above, -1), "1|panel2|WidgetSlider(20, 1.000000, 0.010000, '15.0', 'A', 1)");
  EXPECT_EQ(reply(below, -1), "1|panel2|WidgetSlider(21, 0.000000, 0.010000, '-5.0', 'B', 1)");
  EXPECT_EQ(reply(flat, -1), "1|panel2|WidgetSlider(22, 0.000000, 0.000000, '1', 'C', 1)");
  EXPECT_EQ(reply(single, -1), "1|panel2|WidgetSlider(23, 0.000000, 0.000000, '4', 'D', 1)");
}

TEST_F(WidgetCodeTest, DigitFieldsCarryTheirValueAndDigitCount) {
  HexIntParameter hex(scratch, 30, IntRange{0, 65535, 65535}, 0x1A2B, 4, kNames, {"PI code|%04X"});
  DecimalIntParameter decimal(scratch, 31, IntRange{0, 99999, 99999}, 89, 5, kNames, {"Port|%d"});
  EXPECT_EQ(page(hex), box(30, "panel2", "PI code", "WidgetHex(30, '1A2B', 4)"));
  EXPECT_EQ(page(decimal), box(31, "panel2", "Port", "WidgetDec(31, '89', 5)"));
  // The zeros in '000F' come from the %04X format. The reply names this very entry as dragged and
  // still gets the full form, since a digit field has no short one.
  hex.set_value(0xF);
  EXPECT_EQ(reply(hex, 30), "1|panel2|WidgetHex(30, '000F', 4)");
}

TEST_F(WidgetCodeTest, ChoicesListTheirRowsByPositionWithTheSelectedOneMarked) {
  ChoiceParameter choice(scratch, 40, kItems, true, 2, 1, kNames, {"Mode|%s"});
  const std::string rows =
      "<option value=\"0\">Alpha</option><option value=\"1\" selected>Be&#39;ta</option>"
      "<option value=\"2\">Gamma</option>";
  EXPECT_EQ(page(choice), box(40, "panel2", "Mode", "WidgetEnum(40, '" + rows + "')"));

  choice.select_key(99);  // no row: nothing selected, the first row is shown selected
  // The next expectation means something only if no row is selected, so the test stops here
  // otherwise.
  ASSERT_EQ(choice.selected_index(), -1);
  EXPECT_EQ(reply(choice, -1),
            "1|panel2|WidgetEnum(40, '<option value=\"0\" selected>Alpha</option><option value=\"1\">Be&#39;ta"
            "</option><option value=\"2\">Gamma</option>')");

  choice.set_from_text(0, "my \"own\" <value>");  // a custom value: a fourth row, selected
  ASSERT_TRUE(choice.is_custom());
  EXPECT_EQ(reply(choice, -1),
            "1|panel2|WidgetEnum(40, '<option value=\"0\">Alpha</option><option value=\"1\">Be&#39;ta</option>"
            "<option value=\"2\">Gamma</option><option value=\"3\" selected>my &#34;own&#34; &lt;value&gt;"
            "</option>')");

  // Without rows there is no first row to fall back on, and the list is an empty script string.
  ChoiceParameter empty(scratch, 41, {}, false, 0, 0, kNames, {"Empty|%s"});
  EXPECT_EQ(reply(empty, -1), "1|panel2|WidgetEnum(41, '')");
}

TEST_F(WidgetCodeTest, TextFieldsCarryTheirTextEscaped) {
  TextParameter text(scratch, 50, 128, "It's \"live\"", kNames, {"Station|%s"});
  EXPECT_EQ(page(text), box(50, "panel2", "Station", "WidgetString(50, 'It&#39;s &#34;live&#34;')"));
}

TEST_F(WidgetCodeTest, PanelsEmptyBoxesDisplaysAndOtherEntries) {
  PanelElement panel(scratch, 60, "Levels", true, 2, -1);
  EmptyElement empty(scratch);
  DisplayElement meter(scratch, 61, TypeCode::level_meter, DisplaySetup{}, kNames, {"Meter"});
  HeadingElement heading(scratch, 62, 1, {"Section"});
  // Missing splits are reported on stderr, so the capture spans all five entries and must be empty
  // at the end.
  testing::internal::CaptureStderr();
  EXPECT_EQ(page(panel), box(60, "closed", "Levels", "WidgetOpenButton(60, 0)"));
  // The empty box has the number -1, and its code is an empty script string.
  EXPECT_EQ(page(empty), box(-1, "panel2", " ", "''"));
  EXPECT_EQ(page(meter), box(61, "panel2", " ", "''"));
  EXPECT_EQ(page(heading), box(62, "empty", " ", " "));
  EXPECT_EQ(reply(heading, -1), "1|empty| ");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "each of these texts has its split";
}

TEST_F(WidgetCodeTest, TextWithoutSplitIsReportedAndTheBoxWrittenAllTheSame) {
  BoolParameter entry(scratch, 70, true, kNames, {"No split %s"});
  testing::internal::CaptureStderr();
  // Written between the start and the end of the capture, and kept so that the text can be
  // compared afterwards. The report quotes the formatted text, with YES for true, and the whole of
  // it becomes the label.
  const std::string written = page(entry);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Missing split in entry \"No split YES\"\n");
  EXPECT_EQ(written, box(70, "on", "No split YES", "WidgetButton(70, 0)"));
}

TEST_F(WidgetCodeTest, LabelsAndValuePartsCannotEndTheirStringOrTheScript) {
  BoolParameter label(scratch, 80, true, kNames, {"</script><b x='1'>\\|%s"});
  FloatParameter value(scratch, 81, FloatScale{0.0f, 1.0f, 1.0f, 0, 1.0f, 1.0f}, 0.0f, kNames,
                       {"L & R|%.0f</script>'"});
  // The raw label has 19 characters, but 43 once escaped, and it arrives whole: the 31-character
  // limit applies before the escaping, so no reference is cut in half.
  EXPECT_EQ(page(label), box(80, "on", "&lt;/script&gt;&lt;b x=&#39;1&#39;&gt;&#92;", "WidgetButton(80, 0)"));
  // A slider's label appears twice, in BoxIn and in WidgetSlider, and must be escaped once in each
  // place.
  EXPECT_EQ(page(value), box(81, "panel2", "L &amp; R",
                             "WidgetSlider(81, 0.000000, 1.000000, '0&lt;/script&gt;&#39;', 'L &amp; R', 1)"));
  EXPECT_EQ(reply(value, 81), "2|panel2|function f() {return '0&lt;/script&gt;&#39;';} f();");
}

}  // namespace ORVALIS_FILE_NAMESPACE
}  // namespace orvalis
