// Settings pages: which entries of a section get a box, how panels and column
// breaks open and close their containers, which numbers a page flags as
// shown, and that the stop flag cuts a page short.
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "engine/engine.h"
#include "params/bool_parameter.h"
#include "params/float_parameter.h"
#include "params/layout_elements.h"
#include "params/parameter_registry.h"
#include "web/page_site.h"
#include "web/widget_code.h"

namespace orvalis {
namespace ORVALIS_FILE_NAMESPACE {

const EntryNames kNames{"Key", "Section", "Name"};
// Tests compare whole pages with these strings byte for byte, line ends included. The filter
// container is written even when a page has no entry to show, so open, close and page end together
// are the expected text of an empty page.
const std::string kFilterOpen = "<div class=\"filter-container\"><div class=\"filter-content\">";
const std::string kFilterClose = "</div></div>\n";
const std::string kPanelClose = "</div>\n<div class=\"hr-empty-space-below\"></div>\n";
const std::string kColumnClose = "</div>\n<div class=\"column-horizontal-separator\">&nbsp;</div>\n";
const std::string kPageEnd = "</BODY>\n</HTML>\n";

// Built on the first call and not deleted, so its destructor does not run at exit. The tests of
// one process share it, and a change made to its settings in one test would still be there in the
// next.
Engine& page_engine() {
  static Engine* engine = new Engine();
  return *engine;
}

// Calls `on_send` with every piece sent.
class WatchedConnection final : public WebConnection {
 public:
  // The piece is appended before the callback runs. A callback that raises the stop flag therefore
  // leaves its own trigger in `text`, and the tests can tell what was sent up to that point from
  // what must not follow.
  void send(std::string_view bytes) override {
    text.append(bytes);
    if (on_send) on_send(bytes);
  }
  std::string text;
  std::function<void(std::string_view)> on_send;
};

// Builds a small registry entry by entry and writes pages from it. The order of the add calls is
// the order in which the page walk meets the entries, so headings, panels and breaks affect what
// is added after them.
class SettingsPageTest : public ::testing::Test {
 protected:
  template <class T, class... Args>
  T& add(Args&&... args) {
    auto entry = std::make_unique<T>(registry->scratch_texts(), std::forward<Args>(args)...);
    // The reference is taken before the pointer is moved away. It stays valid because the move
    // hands over ownership and leaves the object where it is on the heap.
    T& added = *entry;
    // The number is read through `added`, not through `entry`: arguments are evaluated in no fixed
    // order, so `entry` could already be empty. The running index gives each entry the next
    // position.
    registry->add(added.number(), std::move(entry), next_index++);
    return added;
  }
  BoolParameter& add_switch(int number) { return add<BoolParameter>(number, true, kNames, Texts{"Switch|%s"}); }
  HeadingElement& add_heading(int number, int level) { return add<HeadingElement>(number, level, Texts{"Heading"}); }

  // The page of `page` after its head. These registries are not the
  // program's, so there is no copy from the engine into them.
  std::string body_of(int page) {
    server.current_page = page;
    TextConnection out;
    server.writer().write_settings_body(out);
    return out.text;
  }
  // Expected widgets come from write_widget_code itself. The page tests thus check which widgets
  // appear, in what order and inside which containers, and leave the markup of a single widget
  // alone.
  std::string widget(Parameter& entry) {
    TextConnection out;
    WidgetScratch scratch;
    write_widget_code(out, entry, false, -1, scratch);
    return out.text;
  }
  bool flagged(int number) const { return server.web.shown.is_shown(number); }

  // Must stay declared before `server`, which is initialised with a reference to the registry and
  // has to be destroyed first.
  std::unique_ptr<ParameterRegistry> registry = ParameterRegistry::unfilled("");
  test::PageSite server{*registry, page_engine()};
  int next_index = 0;
};

TEST_F(SettingsPageTest, SectionWithPanelsBreaksReferencesAndHiddenEntries) {
  add_heading(9000, 0);
  add_heading(9001, 1);
  BoolParameter& first = add_switch(9002);
  add<ColumnBreakElement>(true, false, 1);
  // No column group is open here, so the panel is expected to open a one-column group of its own
  // before its closed and open containers.
  add<PanelElement>(9003, "Levels", true, 2, -1);
  FloatParameter& slider =
      add<FloatParameter>(9004, FloatScale{0.0f, 10.0f, 10.0f, 1, 1.0f, 1.0f}, 2.0f, kNames, Texts{"Gain|%.1f"});
  add<ReferenceElement>(9002, false, false, 100, 50, 0);  // the switch again, on the same page
  add_switch(9005).hide();
  add<ReferenceElement>(9005, false, false, 100, 50, 0);  // shows a hidden entry: nothing
  add_switch(9011).listed = false;
  // A panel ends the one before it: the expected text has the close of 9003 ahead of the
  // containers of 9006, while the column group around both stays open.
  add<PanelElement>(9006, "Second", true, 1, -1);
  // Starting a new group closes from the inside out, first panel 9006, then the one-column group,
  // and only then opens the three columns.
  add<ColumnBreakElement>(false, true, 3);
  add<ColumnBreakElement>(false, false, 1);
  EmptyElement& empty = add<EmptyElement>();
  // From here nothing more is written. 9008 belongs to the sub-section and is skipped, and 9009 is
  // again level 1, so the walk ends there and 9010 is not reached.
  add_heading(9007, 2);  // a sub-section: has a page of its own
  add_switch(9008);
  add_heading(9009, 1);  // the next section ends the page
  add_switch(9010);

  const std::string body = body_of(9001);
  const std::string expected =
      kFilterOpen + widget(first) + "<div class=\"br-jumptonewline\"></div>" + "<div class=\"column-1-cols\">" +
      "<div id=\"hr-closed-9003\" class=\"hr-container-closed\"><div class=\"hr-top\"></div>" +
      widget(*registry->find_parameter(9003)) +
      "</div>\n<div id=\"hr-open-9003\" class=\"hr-container-open-2-cols\"><div class=\"hr-top\">"
      "<div class=\"hr-heading\" onclick=\"clck_openclose(9003);\">&nbsp;Levels</div></div>\n"
      "<div class=\"filter-subcontainer\"></div>\n" +
      widget(slider) + widget(first) + kPanelClose +
      "<div id=\"hr-closed-9006\" class=\"hr-container-closed\"><div class=\"hr-top\"></div>" +
      widget(*registry->find_parameter(9006)) +
      "</div>\n<div id=\"hr-open-9006\" class=\"hr-container-open-1-cols\"><div class=\"hr-top\">"
      "<div class=\"hr-heading\" onclick=\"clck_openclose(9006);\">&nbsp;Second</div></div>\n"
      "<div class=\"filter-subcontainer\"></div>\n" +
      kPanelClose + kColumnClose + "<div class=\"column-3-cols\">" +
      "<div class=\"br-jumptonewline-emptyspace\"></div>" + widget(empty) + kColumnClose + kFilterClose + kPageEnd;
  EXPECT_EQ(body, expected);

  // The panels 9003 and 9006 count as shown because their open buttons are widgets. 9005 stays
  // unflagged although a reference names it, since the entry itself is hidden.
  for (const int number : {9002, 9003, 9004, 9006}) EXPECT_TRUE(flagged(number)) << number;
  for (const int number : {9001, 9005, 9007, 9008, 9009, 9010, 9011}) EXPECT_FALSE(flagged(number)) << number;
}

TEST_F(SettingsPageTest, SectionStartingWithASubSectionWritesNothingUpToTheNextSection) {
  add_heading(9000, 0);
  add_heading(9001, 1);
  add_heading(9002, 2);
  add_switch(9003);
  add_heading(9004, 3);
  add_switch(9005);
  add_heading(9006, 1).hide();  // hidden, it still ends the section
  add_switch(9007);
  // Everything after 9002 belongs to a sub-section, the deeper heading 9004 included, and the
  // hidden 9006 ends the walk before 9007.
  EXPECT_EQ(body_of(9001), kFilterOpen + kFilterClose + kPageEnd);
  // Has to come before the page of 9002 is written, because that page shows 9003.
  for (const int number : {9003, 9005, 9007}) EXPECT_FALSE(flagged(number)) << number;
  // The sub-section's own page shows its entry and stops at the deeper heading.
  EXPECT_EQ(body_of(9002), kFilterOpen + widget(*registry->find_parameter(9003)) + kFilterClose + kPageEnd);
}

TEST_F(SettingsPageTest, LastSectionWalksToTheEndOfTheRegistry) {
  add_heading(9000, 1);
  add_switch(9001);
  add_heading(9002, 1).hide();  // hidden, it still ends the section before it
  BoolParameter& a = add_switch(9003);
  BoolParameter& b = add_switch(9004);
  // Hiding a heading does not take away its page: 9002 can still be asked for by number. No
  // heading follows, so the end of the registry ends the walk, and the closing tags still come.
  EXPECT_EQ(body_of(9002), kFilterOpen + widget(a) + widget(b) + kFilterClose + kPageEnd);
  EXPECT_EQ(body_of(9000), kFilterOpen + widget(*registry->find_parameter(9001)) + kFilterClose + kPageEnd);
}

TEST_F(SettingsPageTest, ColumnGroupsAndPanelsOpenAndCloseInTurn) {
  add_heading(9000, 1);
  add<ColumnBreakElement>(false, true, 2);  // a group before anything: nothing to close
  BoolParameter& a = add_switch(9001);
  add<PanelElement>(9002, "P", false, 1, -1);  // the group is open already: no second one
  // Closes the separator's container and the two-column group before the four-column group opens.
  add<ColumnBreakElement>(false, true, 4);
  BoolParameter& b = add_switch(9003);
  // With false as its third argument the panel becomes a plain separator: only the open container,
  // no closed counterpart and no widget for a button.
  const std::string separator =
      "<div id=\"hr-open-9002\" class=\"hr-separatorcontainer\"><div class=\"hr-separatortop\"></div>"
      "<div class=\"hr-separatorheading\">&nbsp;P|</div>\n<div class=\"filter-subcontainer\"></div>\n";
  EXPECT_EQ(body_of(9000), kFilterOpen + "<div class=\"column-2-cols\">" + widget(a) + separator + kPanelClose +
                               kColumnClose + "<div class=\"column-4-cols\">" + widget(b) + kColumnClose +
                               kFilterClose + kPageEnd);
  EXPECT_FALSE(flagged(9002)) << "a separator has no open button";
}

TEST_F(SettingsPageTest, PanelTitleIsMarkupText) {
  add_heading(9000, 1);
  add<PanelElement>(9001, "<i>A&B</i>", true, 1, -1);
  const std::string body = body_of(9000);
  EXPECT_NE(body.find("clck_openclose(9001);\">&nbsp;&lt;i&gt;A&amp;B&lt;/i&gt;</div></div>\n"), std::string::npos)
      << body;
  // The title must not slip through unescaped anywhere else on the page either, such as in the
  // part for the closed panel.
  EXPECT_EQ(body.find("<i>"), std::string::npos) << body;
}

TEST_F(SettingsPageTest, NumberThatNamesNoHeadingGivesAnEmptyPage) {
  add_heading(9000, 1);
  add_switch(9001);
  // 8999 names no entry at all, 9001 names a switch. Neither may fall back to some other section.
  for (const int page : {8999, 9001}) {
    SCOPED_TRACE(page);
    EXPECT_EQ(body_of(page), kFilterOpen + kFilterClose + kPageEnd);
  }
  EXPECT_FALSE(flagged(9001));
}

TEST_F(SettingsPageTest, StopFlagEndsThePageAtOnce) {
  add_heading(9000, 1);
  add_switch(9001);
  add_switch(9002);
  server.current_page = 9000;

  // Raised before the writer starts, the flag suppresses even the opening container.
  server.stop = true;
  TextConnection nothing;
  server.writer().write_settings_body(nothing);
  EXPECT_EQ(nothing.text, "");

  server.stop = false;
  WatchedConnection out;
  // Raises the flag from inside send, while the writer is in the middle of the page. The writer
  // must therefore read the flag as it goes and not just once at the start.
  out.on_send = [this](std::string_view piece) {
    if (piece.find("WidgetButton(9001,") != std::string_view::npos) server.stop = true;
  };
  server.writer().write_settings_body(out);
  EXPECT_NE(out.text.find("WidgetButton(9001,"), std::string::npos);
  EXPECT_EQ(out.text.find("WidgetButton(9002,"), std::string::npos);
  EXPECT_EQ(out.text.find("</BODY>"), std::string::npos);
  // An entry the cut page did not reach must not count as shown.
  EXPECT_FALSE(flagged(9002));

  // Stopped at the last entry of the registry: still no closing tags.
  server.stop = false;
  // After the last entry there is no next one at which the flag could be noticed, so it has to be
  // looked at once more before the closing tags.
  WatchedConnection last;
  last.on_send = [this](std::string_view piece) {
    if (piece.find("WidgetButton(9002,") != std::string_view::npos) server.stop = true;
  };
  server.writer().write_settings_body(last);
  EXPECT_NE(last.text.find("WidgetButton(9002,"), std::string::npos);
  EXPECT_EQ(last.text.find("</BODY>"), std::string::npos);
}

// Every section of the program's own registry: complete pages whose
// containers and script elements all close, and none of the entries that have
// no widget on a page.
TEST(SettingsPagesOfTheRegistry, EverySectionPageIsComplete) {
  Engine& engine = page_engine();
  ParameterRegistry registry(engine.settings);
  test::PageSite server(registry, engine);
  // Counts occurrences of `what`. Searching for "<div" does not match "</div>", so opening and
  // closing tags are counted apart.
  const auto count = [](const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  };
  int pages = 0;
  for (int at = 0; at < registry.size(); ++at) {
    const auto* heading = dynamic_cast<const HeadingElement*>(&registry.entry(at));
    // The cast gives null for entries of other classes. Headings of level 0 are passed over too.
    if (heading == nullptr || heading->level() == 0) continue;
    SCOPED_TRACE(heading->number());
    server.current_page = heading->number();
    TextConnection out;
    server.writer().write_settings_page(out);
    const std::size_t body_at = out.text.find(kFilterOpen);
    // Fatal on purpose: substr would throw if the start were npos. Cutting here keeps the head's
    // own tags out of the counts below.
    ASSERT_NE(body_at, std::string::npos);
    const std::string body = out.text.substr(body_at);
    EXPECT_EQ(count(body, "<div"), count(body, "</div>"));
    EXPECT_EQ(count(body, "<script"), count(body, "</script>"));
    EXPECT_EQ(count(body, "<script"), count(body, "document.write(BoxIn("));
    EXPECT_TRUE(body.ends_with(kFilterClose + kPageEnd));
    ++pages;
  }
  // Guards against a loop that found no headings and so checked nothing.
  EXPECT_GT(pages, 20);
  int shown = 0;
  // One server wrote all the pages, so the flags now hold the entries shown on any of them.
  for (int number = 0; number <= ShownEntries::kHighestNumber; ++number) {
    if (!server.web.shown.is_shown(number)) continue;
    ++shown;
    const Parameter* entry = registry.find_parameter(number);
    ASSERT_NE(entry, nullptr) << number;
    const TypeCode code = entry->type_code();
    EXPECT_TRUE(code != TypeCode::preset_button && code != TypeCode::curve && code != TypeCode::message_box &&
                code != TypeCode::heading)
        << number;
  }
  EXPECT_GT(shown, 200);
}

// The page takes the values of the server's settings copy at the time it is
// written, and the stop flag keeps it from writing or ends it after the head.
TEST(SettingsPagesOfTheRegistry, PageShowsTheCurrentValuesAndHonoursTheStopFlag) {
  Engine& engine = page_engine();
  ParameterRegistry registry(engine.settings);
  test::PageSite server(registry, engine);
  constexpr int kSmallButtons = 10170;  // a switch bound to the small-buttons byte
  int page = -1;
  // Walks back from the switch to the nearest heading before it, whose page shows the switch. If
  // none is found, page stays -1 and the assertion below ends the test.
  for (int at = registry.index_of(kSmallButtons); at >= 0 && page < 0; --at) {
    if (registry.entry(at).type_code() == TypeCode::heading) page = registry.entry(at).number();
  }
  ASSERT_GE(page, 0);
  server.current_page = page;
  for (const std::uint8_t small : {std::uint8_t{1}, std::uint8_t{0}}) {
    SCOPED_TRACE(static_cast<int>(small));
    // Changes only the server's copy and does not publish it: the page must show the new value
    // before the engine has taken it.
    server.web.hand_over.settings().WebSmall = small;
    TextConnection out;
    server.writer().write_settings_page(out);
    // The button carries the opposite of the current value: with WebSmall at 1 the page holds 0 as
    // the second argument, with WebSmall at 0 it holds 1.
    EXPECT_NE(out.text.find(small != 0 ? "WidgetButton(10170, 0)" : "WidgetButton(10170, 1)"), std::string::npos);
  }

  server.stop = true;
  TextConnection nothing;
  server.writer().write_settings_page(nothing);
  EXPECT_EQ(nothing.text, "");

  server.stop = false;
  WatchedConnection cut;
  // Raises the flag with the piece that ends the head, so the head is complete and the body must
  // not begin.
  cut.on_send = [&server](std::string_view piece) {
    if (piece.find("</HEAD>") != std::string_view::npos) server.stop = true;
  };
  server.writer().write_settings_page(cut);
  EXPECT_NE(cut.text.find("</HEAD>"), std::string::npos);
  EXPECT_EQ(cut.text.find(kFilterOpen), std::string::npos);
}

}  // namespace ORVALIS_FILE_NAMESPACE
}  // namespace orvalis
