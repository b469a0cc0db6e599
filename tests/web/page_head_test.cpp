// The head of a settings page: its order, the two sizes of the style sheet,
// the box width handed to the script, and an external skin's address escaped
// for each place it lands.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/engine.h"
#include "params/parameter_registry.h"
#include "web/page_site.h"

namespace orvalis {
namespace ORVALIS_FILE_NAMESPACE {

// Checks the text a PageWriter produces for the page head by looking for exact fragments, byte
// offsets and line counts. The registry and engine are declared before the server because the
// server's initialiser dereferences both. Text is gathered in a TextConnection, either as the
// whole head or as the style sheet alone. The style sheet helpers write the other size first with
// the same writer, so state carried over from one size to the next shows up in the result. Tests
// that need a skin set skin_url_prefix on the server before they ask for text.
struct HeadServer {
  std::unique_ptr<ParameterRegistry> registry = ParameterRegistry::unfilled("");
  std::unique_ptr<Engine> engine = std::make_unique<Engine>();
  test::PageSite server{*registry, *engine};

  // Asks the server for a writer on each call, so a writer that a test passes to css() plays no
  // part in this text.
  std::string head(bool small_buttons) {
    TextConnection out;
    server.writer().write_settings_head(out, small_buttons);
    return out.text;
  }
  // The style sheet of one size, by a writer that wrote the other size's
  // first; `writer` is that writer.
  std::string css(bool small_buttons, PageWriter& writer) {
    TextConnection other;
    // The opposite size goes first and its text is dropped. A value kept from that pass would then
    // turn up in the second text. Afterwards the writer's box_width() and box_margin() must
    // describe the requested size, which the size test reads back.
    writer.write_css(other, !small_buttons);
    TextConnection out;
    writer.write_css(out, small_buttons);
    return out.text;
  }
  std::string css(bool small_buttons) {
    PageWriter writer = server.writer();
    return css(small_buttons, writer);
  }
};

// The line of the style sheet that starts with `selector` (after its indent).
std::string rule(const std::string& css, const std::string& selector) {
  // The space after the selector keeps "div.box" from matching "div.box-background", and the
  // leading newline and indent keep it from matching in the middle of a rule. The first match
  // wins.
  const std::size_t at = css.find("\n    " + selector + " ");
  // An absent rule gives an empty string, so a search in the result fails its expectation instead
  // of throwing.
  if (at == std::string::npos) return "";
  const std::size_t end = css.find('\n', at + 1);
  // The length runs from at + 1 up to and including the newline at end, so the returned rule keeps
  // its line end.
  return css.substr(at + 1, end - at);
}

TEST(PageHead, HeadStyleSheetScriptBodySpacerAndBannerInThatOrder) {
  HeadServer fixture;
  const std::string text = fixture.head(false);
  // rfind with position 0 can match only at the very start, so this is a prefix test that does not
  // scan the rest of the text.
  ASSERT_EQ(text.rfind("<HTML>\n<HEAD>\n<TITLE>Orvalis settings overview</TITLE>\n", 0), 0u);
  const std::size_t style = text.find("<style type=\"text/css\">\n");
  // The pattern takes in the line end after the closing tag plus four empty lines, so the gap
  // before the next part is checked too.
  const std::size_t style_end = text.find("</style>\n\n\n\n\n");
  const std::size_t script = text.find("<script type=\"text/javascript\">\n");
  const std::size_t head_end = text.find("</HEAD>\n");
  ASSERT_NE(style, std::string::npos);
  ASSERT_NE(style_end, std::string::npos);
  // The script's position needs no check of its own: if it were missing it would be npos, the
  // largest value, and the comparison with head_end below would fail.
  ASSERT_NE(head_end, std::string::npos);
  EXPECT_LT(style, style_end);
  EXPECT_LT(style_end, script);
  EXPECT_LT(script, head_end);
  // The CSS banner sits right before the style element.
  EXPECT_EQ(text.substr(style - 3 * 66, 66), "<!--        CSS definitions - override to make new skin       -->\n");
  // No skin: the script ends the head.
  EXPECT_EQ(text.substr(head_end - 11, 11), "</script>\n\n");
  // The tail runs to the end of the text and is compared whole, so anything written after the last
  // banner line also fails.
  const std::string tail = text.substr(head_end);
  EXPECT_EQ(tail,
            "</HEAD>\n"
            "<BODY bgcolor=#000000 ontouchmove=\"if (block_slide) {event.preventDefault(); return false;}\" "
            "onmouseup=\"mouse_up();\" onresize=\"slider_place_all();\" oncontextmenu=\"return false;\">\n"
            "<img border=1 src=\"/image/web__s.gif\" width=776 height=1><BR> "
            "<!-- demand minimum width 7x54*2 + 20 -->\n"
            "\n"
            "<!-- -------------------------------------------------------- -->\n"
            "<!--                                                          -->\n"
            "<!--                    Generated code                        -->\n"
            "<!--                                                          -->\n"
            "<!-- -------------------------------------------------------- -->\n");
  // Only the part before the closing head tag is searched. No skin is set here, so neither skin
  // file may be named, and "meta" is tried in both cases because find is case-sensitive.
  const std::string head_part = text.substr(0, head_end);
  for (const char* absent : {"<meta", "<META", "charset", "viewport", "skin.js", "skin.css"}) {
    EXPECT_EQ(head_part.find(absent), std::string::npos) << absent;
  }
}

TEST(PageHead, TheTwoSizesOfTheStyleSheet) {
  struct Case {
    bool small_buttons;
    // The width counts the margin: a small box takes 128 pixels of a column, of which 2 are
    // margin, so its own rule says 126.
    int box_width, box_margin;
    const char* box;
    // Entry n - 1 is the width for n boxes: n times box_width, plus 10 in the normal size or 4 in
    // the small one. Three normal boxes give 3 * 150 + 10 = 460, and eight small ones 8 * 128 + 4
    // = 1028.
    std::vector<int> column_widths;
    const char* value_text;
    const char* separator;
    const char* filter_sub_left;
    const char* font;
    // Both rows hold the same text here: the capture image keeps its place and height in either
    // size.
    const char* capture;
    const char* enum_top;
    const char* field_top;
  };
  const Case cases[] = {
      {false, 150, 0, "width:150px; height: 54px;", {160, 310, 460, 610, 760, 910, 1060, 1210}, "top: 30px;",
       "width: 10px;", "left: -5px;", "font-size: 11px;", "top:  4px; width: 100%; height: 30px;", "top: 24px;",
       "top: 23px;"},
      {true, 128, 2, "width:126px; height: 38px;", {132, 260, 388, 516, 644, 772, 900, 1028}, "top: 18px;",
       "width: 5px;", "left: -2px;", "font-size: 10px;", "top:  4px; width: 100%; height: 30px;", "top: 13px;",
       "top: 12px;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.small_buttons ? "small" : "normal");
    HeadServer fixture;
    // The writer is kept outside css() because its box sizes are read after the sheet has been
    // written.
    PageWriter writer = fixture.server.writer();
    const std::string css = fixture.css(c.small_buttons, writer);
    EXPECT_EQ(writer.box_width(), c.box_width);
    EXPECT_EQ(writer.box_margin(), c.box_margin);
    EXPECT_NE(rule(css, "div.box").find(c.box), std::string::npos) << rule(css, "div.box");
    for (int n = 1; n <= 8; ++n) {
      // The longest text built here is the container rule with 76 characters, which fits with its
      // terminator. A longer pattern would be cut by snprintf and then match on less than
      // intended.
      char expected[80];
      // %4d pads to four places, so the sheet must hold "width: 160px" with a space but
      // "width:1060px" without one.
      std::snprintf(expected, sizeof expected, "    div.column-%d-cols {width:%4dpx; float: left;}\n", n,
                    c.column_widths[static_cast<std::size_t>(n - 1)]);
      EXPECT_NE(css.find(expected), std::string::npos) << expected;
      std::snprintf(expected, sizeof expected, "div.hr-container-open-%d-cols { position: relative; float:left; width:%4dpx;",
                    n, c.column_widths[static_cast<std::size_t>(n - 1)]);
      EXPECT_NE(css.find(expected), std::string::npos) << expected;
    }
    // Eight is the widest column and container; a ninth class of either kind must not be written.
    EXPECT_EQ(css.find("div.column-9-cols"), std::string::npos);
    EXPECT_EQ(css.find("div.hr-container-open-9-cols"), std::string::npos);
    EXPECT_NE(rule(css, "div.content-slider-value-text").find(c.value_text), std::string::npos);
    EXPECT_NE(rule(css, "div.content-slider-value-text")
                  .find(c.small_buttons ? "text-align: right;" : "text-align: center;"),
              std::string::npos);
    // rule() gives an empty string for a missing rule, so this demands the title rule in the small
    // size and its absence in the normal one.
    EXPECT_EQ(rule(css, "div.content-slider-title-text").empty(), !c.small_buttons);
    if (c.small_buttons) {
      EXPECT_NE(rule(css, "div.content-slider-title-text").find("top:  6px;"), std::string::npos);
    }
    EXPECT_NE(rule(css, "div.column-horizontal-separator").find(c.separator), std::string::npos);
    EXPECT_NE(rule(css, "div.filter-subcontainer").find(c.filter_sub_left), std::string::npos);
    // The selector carries a space of its own and rule() adds another, so this matches only if at
    // least two spaces follow the name in the sheet.
    EXPECT_NE(rule(css, "div.enabled ").find(c.font), std::string::npos);
    EXPECT_NE(rule(css, "div.disabled").find(c.font), std::string::npos);
    EXPECT_NE(rule(css, "img.content-slider-capture").find(c.capture), std::string::npos);
    EXPECT_NE(rule(css, "div.content-enum").find(c.enum_top), std::string::npos);
    for (const char* field : {"div.content-string", "div.content-hex", "div.content-dec"}) {
      EXPECT_NE(rule(css, field).find(c.field_top), std::string::npos) << field;
    }
    char separator_heading[40];
    // The separator heading spans the full box width with its margin, 128 in the small size, where
    // the box rule itself says 126.
    std::snprintf(separator_heading, sizeof separator_heading, "width: %dpx;", c.box_width);
    EXPECT_NE(rule(css, "div.hr-separatorheading").find(separator_heading), std::string::npos);
    // The script that follows the style sheet in the head sizes its boxes by it.
    const std::string head = fixture.head(c.small_buttons);
    // The script gets the width without the margin: 150 - 0 in the normal size and 128 - 2 = 126
    // in the small one.
    EXPECT_NE(head.find("var box_width = " + std::to_string(c.box_width - c.box_margin) + ";\n"), std::string::npos);
  }
}

TEST(PageHead, RulesComeInTheirOrderOneLineEach) {
  HeadServer fixture;
  // The small size is used because the slider title rule in the list below exists only there.
  const std::string css = fixture.css(true);
  const std::vector<std::string> selectors = {
      "body", "table", "td", "th", "tr", "td.test", "div.enabled", "div.disabled", "div.newline",
      "div.br-jumptonewline-emptyspace", "div.br-jumptonewline", "div.column-1-cols", "div.column-8-cols",
      "div.column-horizontal-separator", "div.hr-container-open-1-cols", "div.hr-container-open-8-cols",
      "div.hr-container-closed", "div.hr-top", "div.hr-heading", "div.hr-separatorcontainer",
      "div.hr-separatortop", "div.hr-separatorheading", "div.hr-empty-space-below", "div.filter-subcontainer",
      "div.filter-container", "div.filter-content", "div.box", "div.box-background", "img.box-background-image",
      "div.box-text", "div.content", "div.content-checkbox", "img.content-checkbox-gui", "div.content-slider",
      "div.content-slider-gui", "img.content-slider-gui-back", "img.content-slider-gui-bar",
      "div.content-slider-value-text", "div.content-slider-title-text", "img.content-slider-capture",
      "div.content-enum", "select.content-enum-gui", "div.content-string", "input.content-string-gui",
      "div.content-hex", "input.content-hex-gui", "div.content-dec", "input.content-dec-gui"};
  std::size_t previous = 0;
  for (const std::string& selector : selectors) {
    // Searching from the start each time, not from the previous match, lets a rule that is out of
    // place be found and reported as an order failure.
    const std::size_t at = css.find("\n    " + selector + " ");
    ASSERT_NE(at, std::string::npos) << selector;
    EXPECT_GT(at, previous) << selector;
    previous = at;
  }
  // Every rule is one line: the style element holds as many lines as rules.
  const std::size_t body = css.find("<style type=\"text/css\">\n") + 24;
  // The slice starts behind the 24 bytes of the opening tag and its newline and stops before the
  // closing tag, so each newline in it ends a rule.
  const std::string rules = css.substr(body, css.find("</style>") - body);
  std::size_t lines = 0;
  for (const char c : rules) lines += c == '\n' ? 1 : 0;
  // The list names 48 selectors, with only columns 1 and 8 of each family. Numbers 2 to 7 of both
  // add 12, which makes 60 lines. A new rule in the sheet must be added to the list as well.
  EXPECT_EQ(lines, selectors.size() + 2 * 6);  // six column and six panel classes not named above
  EXPECT_EQ(rule(css, "div.filter-container"),
            "    div.filter-container        { position: relative; float: left; background-image: "
            "url(/image/web__bg_small.png); padding-left: 3px; width: 100%;}\n");
  for (const char* image : {"url(/image/web__bg_container.png)", "url(/image/web__bg_containerHeader.png)"}) {
    EXPECT_NE(css.find(image), std::string::npos) << image;
  }
}

// The style sheet is its file with the marks filled in: line for line, the
// line kept for small buttons left out of the normal size, no mark left over.
TEST(PageHead, TheStyleSheetIsItsFileWithEveryMarkFilledIn) {
  const std::string sheet = test::web_asset_file("settings_style.css");
  ASSERT_FALSE(sheet.empty());
  // std::count returns a signed type, so the subtraction of one line below cannot wrap around.
  const auto lines = [](const std::string& text) { return std::count(text.begin(), text.end(), '\n'); };
  const std::string open = "<style type=\"text/css\">\n";
  for (const bool small_buttons : {false, true}) {
    // The second address contains braces, which also occur in the marks, so filling in a value
    // that looks a little like a mark is covered too.
    for (const char* skin : {"", "http://skin.example/{x}/"}) {
      SCOPED_TRACE(std::string(small_buttons ? "small " : "normal ") + skin);
      HeadServer fixture;
      fixture.server.skin_url_prefix = skin;
      const std::string css = fixture.css(small_buttons);
      const std::size_t body = css.find(open) + open.size();
      const std::string filled = css.substr(body, css.find("</style>") - body);
      EXPECT_EQ(filled.find("${"), std::string::npos) << filled;
      // The one line missing from the normal size is the slider title rule.
      EXPECT_EQ(lines(filled), lines(sheet) - (small_buttons ? 0 : 1));
      // This compares the first line literally, so it has to stay a line without marks. It catches
      // text added or lost between the opening tag and the sheet.
      EXPECT_EQ(filled.substr(0, filled.find('\n')), sheet.substr(0, sheet.find('\n')));
    }
  }
}

TEST(PageHead, ASkinIsLoadedAfterTheScriptAndItsAddressIsEscapedWhereverItLands) {
  HeadServer fixture;
  // The address mixes characters that matter in different places: quotes and angle brackets for an
  // attribute or element, and the space, quotes and parenthesis for an unquoted url().
  fixture.server.skin_url_prefix = "http://skin.example/a b\"c'd<e>f)/";
  const std::string text = fixture.head(false);
  const std::size_t head_end = text.find("</HEAD>\n");
  const std::string skin_lines =
      "<script type=\"text/javascript\" src=\"http://skin.example/a b&quot;c&#39;d&lt;e&gt;f)/skin.js\"></script>\n"
      "<link rel=\"stylesheet\" type=\"text/css\" href=\"http://skin.example/a b&quot;c&#39;d&lt;e&gt;f)/skin.css\" />\n";
  // The subtraction below is unsigned, so the head must be at least as long as the expected lines.
  ASSERT_GE(head_end, skin_lines.size());
  // The slice ends exactly at the closing head tag, so the two skin lines must come last in the
  // head. In the attributes the space and the parenthesis stay as they are; in the style sheet
  // they are escaped. There the space after each hex code ends the escape: without it, "\20 b"
  // would read as the single code 20b.
  EXPECT_EQ(text.substr(head_end - skin_lines.size(), skin_lines.size()), skin_lines);
  // The style sheet takes its images from the skin, through escapes that
  // cannot end the url() or the style element.
  EXPECT_NE(text.find("url(http://skin.example/a\\20 b\\22 c\\27 d\\3c e\\3e f\\29 /web__bg_small.png)"),
            std::string::npos);
  // The first and the last closing tag are at the same position, so the address added no second
  // one.
  EXPECT_EQ(text.find("</style>"), text.rfind("</style>"));
  // The spacer's image is always the built-in one.
  EXPECT_NE(text.find("<img border=1 src=\"/image/web__s.gif\" width=776"), std::string::npos);
}

}  // namespace ORVALIS_FILE_NAMESPACE
}  // namespace orvalis
