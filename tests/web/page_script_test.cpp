// The page script: how it is written (banners, the values the server fills
// in) and, run in a JavaScript interpreter against a small stand-in for the
// page, what it does: the change queue and its requests, the change records,
// the sliders' pointer mapping and right-button stepping, and the panels.
#include <stdio.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/engine.h"
#include "params/parameter_registry.h"
#include "support/test_support.h"
#include "web/page_site.h"

namespace orvalis {
namespace ORVALIS_FILE_NAMESPACE {

struct ScriptServer {
  std::unique_ptr<ParameterRegistry> registry = ParameterRegistry::unfilled("");
  std::unique_ptr<Engine> engine = std::make_unique<Engine>();
  test::PageSite server{*registry, *engine};

  // The script as the head writes it: after the style sheet of the same size,
  // which sets the box sizes the script reads.
  std::string script(bool small_buttons) {
    // One writer serves both calls because write_css leaves the box sizes in it that write_script
    // reads. The style text itself is dropped.
    PageWriter writer = server.writer();
    TextConnection style;
    writer.write_css(style, small_buttons);
    TextConnection out;
    writer.write_script(out, small_buttons);
    return out.text;
  }
};

// Splits text into lines that keep their newline, so joining them gives the text back. "a\n\nb"
// yields "a\n", "\n" and "b"; an empty text yields no lines, and a final newline adds no empty
// line.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    // A last line without a newline is taken as it is, and the loop ends here because there is no
    // further start position.
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start + 1));
    start = end + 1;
  }
  return lines;
}

TEST(PageScriptText, TwoBannedScriptElementsWithTheServersValuesFilledIn) {
  ScriptServer fixture;
  const std::string text = fixture.script(false);
  const std::vector<std::string> lines = lines_of(text);
  // Stops the test early on a text far too short to hold both banners and their scripts.
  ASSERT_GT(lines.size(), 20u);
  // Two banners of five 66-byte lines, each followed by a script element.
  const std::string opening = "<script type=\"text/javascript\">\n";
  for (const std::string& middle : {std::string("<!--    Widget generation code - override to make new skin    -->\n"),
                                    std::string("<!--      Remaining JavaScript code. Controls behavior.       -->\n")}) {
    SCOPED_TRACE(middle);
    const std::size_t at = text.find(middle);
    ASSERT_NE(at, std::string::npos);
    // The searched text is the third of the five banner lines, so the banner begins two lines, or
    // 132 bytes, before it.
    const std::size_t banner_start = at - 2 * 66;
    for (int i = 0; i < 5; ++i) {
      const std::string line = text.substr(banner_start + static_cast<std::size_t>(i) * 66, 66);
      EXPECT_EQ(line.rfind("<!--", 0), 0u) << line;
      // Bytes 62 to 65 close the comment and end the line, which also proves that each line is 66
      // bytes long.
      EXPECT_EQ(line.substr(62), "-->\n") << line;
    }
    // The opening tag must start right behind the banner's 330 bytes, with nothing in between.
    EXPECT_EQ(text.substr(banner_start + 5 * 66, opening.size()), opening);
  }
  EXPECT_EQ(text.rfind("<!-- ---", 0), 0u);
  // The first element ends with four empty lines before the second banner;
  // the second ends the text with one empty line.
  EXPECT_NE(text.find("</script>\n\n\n\n\n<!-- ---"), std::string::npos);
  EXPECT_EQ(text.substr(text.size() - 11), "</script>\n\n");
  EXPECT_NE(text.find("var img_base_url = '/image/';\n"), std::string::npos);
  EXPECT_NE(text.find("var box_width = 150;\n"), std::string::npos);
  EXPECT_NE(text.find("var small_buttons = 0;\n"), std::string::npos);
  // Nothing inside the script elements can end them early.
  const std::size_t first_close = text.find("</script");
  // The next "<script" after the first opening tag must be the opening tag that follows the first
  // closing one, so none occurs inside the first body.
  EXPECT_EQ(text.find("<script", text.find(opening) + 1), text.find(opening, first_close));

  const std::string small = fixture.script(true);
  // The small box is 128 pixels wide with a margin of 2, and the script gets the 126 that remain.
  EXPECT_NE(small.find("var box_width = 126;\n"), std::string::npos);
  EXPECT_NE(small.find("var small_buttons = 1;\n"), std::string::npos);
}

TEST(PageScriptText, ASkinAddressLandsInTheScriptAsAnEscapedString) {
  ScriptServer fixture;
  // The address holds an apostrophe and a backslash, which matter in a JavaScript string, and a
  // closing script tag, which an HTML parser would act on even inside a string.
  fixture.server.skin_url_prefix = "http://skins.example/a'b\\c</script><x>/";
  const std::string text = fixture.script(false);
  // Quote, backslash and angle brackets become \x escapes, which the interpreter turns back into
  // the same characters. The slash may stay, since "\x3c/script" no longer closes an element.
  EXPECT_NE(text.find("var img_base_url = 'http://skins.example/a\\x27b\\x5cc\\x3c/script\\x3e\\x3cx\\x3e/';\n"),
            std::string::npos);
  EXPECT_EQ(text.find("a'b"), std::string::npos);
  // Only the two script elements are closed.
  std::size_t closes = 0;
  // Searches for the tag without its ">" so that a closing tag in any form is counted.
  for (std::size_t at = text.find("</script"); at != std::string::npos; at = text.find("</script", at + 1)) ++closes;
  EXPECT_EQ(closes, 2u);
}

// The two script elements carry the script files as they stand, the first
// after the values the server fills in.
TEST(PageScriptText, TheScriptElementsCarryTheirFilesAsTheyStand) {
  ScriptServer fixture;
  const std::string text = fixture.script(false);
  const std::string opening = "<script type=\"text/javascript\">\n";
  std::vector<std::string> bodies;
  for (std::size_t at = text.find(opening); at != std::string::npos; at = text.find(opening, at + 1)) {
    const std::size_t body = at + opening.size();
    // Takes the text up to the next closing tag, as a browser would, so a body containing that tag
    // would come out cut short and fail the comparison below.
    bodies.push_back(text.substr(body, text.find("</script>", body) - body));
  }
  // Both bodies are indexed below, so a wrong count has to end the test here.
  ASSERT_EQ(bodies.size(), 2u);
  const std::string builders = test::web_asset_file("widget_builders.js");
  const std::string behaviour = test::web_asset_file("page_behaviour.js");
  ASSERT_FALSE(builders.empty());
  ASSERT_FALSE(behaviour.empty());
  // The three value lines come before the file, because the file's code may use the variables as
  // soon as it is loaded.
  EXPECT_EQ(bodies[0], "var img_base_url = '/image/';\nvar box_width = 150;\nvar small_buttons = 0;\n" + builders);
  EXPECT_EQ(bodies[1], behaviour);
}

// Runs the page script in a JavaScript interpreter, after a stand-in for the
// page's document, requests, timers and alerts, followed by `checks`: a script
// that calls check(condition, what) and ends the run. Returns what the run
// printed; an empty text means every check held.
class PageScriptRun : public ::testing::Test {
 protected:
  // Tries node once for the whole suite, with its output discarded. A non-zero result from the
  // shell marks it as missing.
  static void SetUpTestSuite() {
    if (std::system("node --version > /dev/null 2>&1") != 0) interpreter_missing_ = true;
  }
  void SetUp() override {
    // A skip raised in SetUp keeps the test body from running, so machines without node report
    // these tests as skipped, not failed.
    if (interpreter_missing_) GTEST_SKIP() << "node is not installed: the script's behaviour is not run";
  }

  // Each call builds a new server and starts a new node process, so no queue, timer or slider
  // position carries over from one run to the next.
  std::string run(const std::string& checks, bool small_buttons = false) {
    ScriptServer fixture;
    const std::string page = small_buttons ? fixture.script(true) : fixture.script(false);
    std::string program = kStandIn;
    const std::string opening = "<script type=\"text/javascript\">\n";
    for (std::size_t at = page.find(opening); at != std::string::npos; at = page.find(opening, at + 1)) {
      const std::size_t body = at + opening.size();
      // The bodies are joined in page order into one program, so the second sees the first one's
      // globals, and the checks see those of both.
      program += page.substr(body, page.find("</script>", body) - body);
    }
    program += checks;
    // finish() prints the failed checks, one per line, and exits with 1. It prints nothing when
    // there are none.
    program += "\nfinish();\n";
    test::ScratchFolder folder;
    const std::string path = folder.file("page_script_run.js");
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // before node opens it.
    std::ofstream(path) << program;
    std::string printed;
    // The error stream is merged into the output, so a syntax error or an uncaught exception ends
    // up in the returned text and fails the test.
    FILE* pipe = popen(("node " + path + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return "cannot start node";
    // Output lines longer than the buffer arrive in several reads and are joined again by the
    // append.
    char chunk[512];
    while (fgets(chunk, sizeof chunk, pipe) != nullptr) printed += chunk;
    const int status = pclose(pipe);
    // An empty text means success to the callers, so a process that died without printing must be
    // given a message. Failed checks have already printed theirs, and that text is kept.
    if (printed.empty() && status != 0) printed = "node failed";
    return printed;
  }

  // The page under test acts only when a check tells it to. Timers are recorded and run by
  // run_ticks, which calls every registered function once per tick; requests are recorded and stay
  // open until answer() is called; alerts are collected. An unknown id gives null, as in a
  // browser. Elements are 100 wide, so an offsetX reads directly as a percentage of the width.
  // computed_visibility is a plain field that does not follow changes to style.
  static constexpr const char* kStandIn = R"JS(
var failures = [];
function check(condition, what) { if (!condition) failures.push(what); }
function finish() { if (failures.length) { console.log(failures.join('\n')); process.exit(1); } }
function Element(id) {
  this.id = id; this.style = {visibility: '', position: '', width: ''}; this.src = ''; this.className = ''; this.innerHTML = ''; this.value = '';
  this.offsetWidth = 100; this.offsetLeft = 0; this.offsetParent = null; this.computed_visibility = 'visible';
}
var elements = {};
function add(id) { var e = new Element(id); elements[id] = e; return e; }
var document = { getElementById: function(id) { return elements.hasOwnProperty(id) ? elements[id] : null; } };
var window = { getComputedStyle: function(e) { return { visibility: e.computed_visibility }; } };
var alerts = [];
function alert(text) { alerts.push(text); }
var requests = [];
function XMLHttpRequest() { this.readyState = 0; requests.push(this); }
XMLHttpRequest.prototype.open = function(method, url, asynchronous) {
  this.method = method; this.url = url; this.asynchronous = asynchronous;
};
XMLHttpRequest.prototype.send = function(body) { this.body = body; };
XMLHttpRequest.prototype.answer = function(status, text) {
  this.readyState = 4; this.status = status; this.responseText = text; this.onreadystatechange();
};
var timers = [];
function setInterval(f, ms) { timers.push({f: f, ms: ms}); }
function run_ticks(n) { for (var i = 0; i < n; ++i) timers.forEach(function(t) { t.f(); }); }
function slider_elements(id) { add('slider_' + id); add('sliderbar_' + id); add('sliderback_' + id); }
)JS";

  // Static because the suite sets it once, while each test gets a fixture object of its own.
  static inline bool interpreter_missing_ = false;
};

TEST_F(PageScriptRun, TheStandInReportsAFailedCheck) {
  // Shows that a failed check really reaches the returned text. Without this, the empty results
  // expected below could also come from a harness that reports nothing.
  EXPECT_EQ(run("check(false, 'planted');"), "planted\n");
}

// clck() appends "id=value" to url_cat, and a timer tick posts the whole queue as the request's
// path, but only while no other request is open. Changes made in the meantime wait in the queue
// for the first tick after the answer.
TEST_F(PageScriptRun, ChangesQueueAndGoOutOneRequestAtATime) {
  // The status 500 shows that a failed request ends the wait too. The later reply has valid
  // fields, but its code unescapes to "||", which is not JavaScript; the error is caught here, and
  // the page must still send the next change. In the last part, escaping keeps the "&" and "=" of
  // a text field from being read as separators.
  EXPECT_EQ(run(R"JS(
check(timers.length == 2 && timers[0].ms == 30 && timers[1].ms == 30, 'two timers of 30 ms');
check(requests.length == 0, 'nothing sent before a change');
run_ticks(3);
check(requests.length == 0, 'the page polls nothing');
clck(5, 0.5);
clck(6, 'x');
check(url_cat == '5=0.5&6=x', 'pieces joined by &: ' + url_cat);
run_ticks(1);
check(requests.length == 1, 'one request');
check(requests[0].method == 'POST' && requests[0].url == '/5=0.5&6=x' && requests[0].body == null,
      'posted as a path without body: ' + requests[0].url);
check(requests[0].asynchronous === true, 'asynchronous');
check(url_cat == '', 'queue emptied');
clck(7, 1);
run_ticks(5);
check(requests.length == 1, 'nothing more while a request is in flight');
requests[0].answer(500, '');
check(!url_request_waiting, 'any completion ends the wait');
run_ticks(1);
check(requests.length == 2 && requests[1].url == '/7=1', 'the change made meanwhile goes with the next tick');
// A reply that fails to apply does not stop the page from sending.
add('content_1');
try {
  requests[1].answer(200, '1|1|1|on|%7C%7C');
} catch (e) {
}
clck(8, 0);
run_ticks(1);
check(requests.length == 3 && requests[2].url == '/8=0', 'sending goes on after a broken reply');
// Field texts and positions go through escape().
add('slider_9').value = 'a b&c=d';
clck_slider(9);
v[10] = 0.25;
clck_slider2(10);
check(url_cat == '9=a%20b%26c%3Dd&10=0.25', 'escaped pieces: ' + url_cat);
)JS"),
            "");
}

// The new length is the piece plus the queue plus one for the "&". Totals of 4090 and 4092 still
// fit, 4096 does not. What happens to a full queue depends on the open request: with one in flight
// the queue is dropped for the new piece, otherwise it is posted at once and the new piece starts
// the next queue.
TEST_F(PageScriptRun, APieceThatDoesNotFitReplacesOrSendsTheQueue) {
  // For the last step the queue is "44=55" plus the long piece, 5 + 4086 + 1 = 4092. Adding
  // "55=66" would make 4098, so the queue is sent without waiting for a tick, and the posted path
  // is one longer for its slash.
  EXPECT_EQ(run(R"JS(
var long_value = new Array(4085).join('a');  // 4084 characters
clck(1, 0);
run_ticks(1);  // request 0 in flight
clck(2, long_value);  // 4086 characters: the queue
check(url_cat.length == 4086, 'queued alone');
clck(3, 7);  // 3 + 4086 + 1 = 4090: fits
check(url_cat.length == 4090, 'appended while it fits');
clck(44, 55);  // 5 + 4090 + 1 = 4096: does not fit
check(url_cat == '44=55', 'in flight: the queued pieces are dropped for the new one: ' + url_cat.length);
check(requests.length == 1, 'no request while one is in flight');
requests[0].answer(200, '');
clck(2, long_value);  // 4086 + 5 + 1 = 4092: fits
clck(55, 66);  // does not fit: the queue is sent at once
check(requests.length == 2 && requests[1].url.length == 1 + 4092, 'the full queue went out');
check(url_cat == '55=66', 'the new piece starts the queue');
)JS"),
            "");
}

// A reply is a flat list of fields separated by "|", five to a record: id, enabled flag, kind,
// style and code. Because "|" separates fields, one inside the code must travel as %7C. The code
// is unescaped and then evaluated, and its result becomes the new text or control.
TEST_F(PageScriptRun, ChangeRecordsRebuildControlsAndTheEnabledLook) {
  // "4|0|1|off" has four fields, so the whole reply is refused, whereas "4|0|0||" has five, the
  // last two empty. The picture of control 4 starts with a full address, as a browser reports it,
  // and must still be recognised and swapped. Record 77 comes first in its reply to show that an
  // id without elements does not keep record 4 from being applied.
  EXPECT_EQ(run(R"JS(
add('external_4').className = 'enabled';
add('content_4');
add('bg_4').src = 'http://host:8080/image/web__widget_on.png';
add('external_9').className = 'enabled';
add('content_9').innerHTML = 'old';
add('text_9').innerHTML = 'old text';
slider_elements(9);
elements['sliderbar_9'].src = img_sliderbar;
add('bg_9').src = '/image/web__widget_panel2.png';

// A count of fields that is not a multiple of 5: an alert, nothing applied.
updateAll('4|0|1|off');
check(alerts.length == 1 && alerts[0] == 'Bad number of strings received - aborting - 4|0|1|off', 'alert');
check(elements['external_4'].className == 'enabled', 'nothing applied');
updateAll('');
check(alerts.length == 1, 'an empty reply is ignored');

// Kind 0: only the enabled look; the on picture turns into its disabled one.
updateAll('4|0|0||');
check(elements['external_4'].className == 'disabled', 'disabled class');
check(elements['content_4'].innerHTML == '', 'kind 0 leaves the control');
check(elements['bg_4'].src == '/image/web__widget_on-disabled.png', 'disabled picture: ' + elements['bg_4'].src);
updateAll('4|1|0||');
check(elements['bg_4'].src == '/image/web__widget_on.png', 'enabled picture again');

// Kind 2 changes only the value text; the code is unescaped first.
updateAll('9|0|2|panel2|function f() {return \'50%25 %7C x\';} f();');
check(elements['text_9'].innerHTML == '50% | x', 'value text: ' + elements['text_9'].innerHTML);
check(elements['content_9'].innerHTML == 'old', 'kind 2 leaves the control');
check(elements['external_9'].className == 'disabled', 'disabled slider');
check(elements['sliderbar_9'].src == img_sliderbar_disabled, 'disabled bar');
check(elements['sliderback_9'].src == img_sliderback_disabled, 'disabled track');
check(elements['bg_9'].src == '/image/web__widget_panel2.png', 'style applied');

// Kind 1 rebuilds the control from the widget code; two records in one reply.
updateAll('4|1|1|off|WidgetButton(4, 1)|9|1|1|panel2|WidgetSlider(9, 0.75, 0.01, \'3 dB\', \'Gain\', 1)');
check(elements['content_4'].innerHTML.indexOf('clck(4, 1)') >= 0, 'button rebuilt');
check(elements['bg_4'].src == '/image/web__widget_off.png', 'style of the new state');
check(elements['content_9'].innerHTML.indexOf('id="sliderbar_9"') >= 0, 'slider rebuilt');
check(v[9] == 0.75 && v_step[9] == 0.01, 'the slider builder takes the position and step');
check(elements['sliderbar_9'].src == img_sliderbar, 'enabled bar again');

// A record for something not on the page changes nothing and stops nothing.
updateAll('77|1|1|on|WidgetButton(77, 0)|4|0|0||');
check(elements['external_4'].className == 'disabled', 'records after a missing element still apply');
)JS"),
            "");
}

// The track covers the pointer range from 5 to 95 percent of the width, and positions beyond are
// clamped. At x = 14 on a width of 100 the position is (0.14 - 0.05) / 0.9 = 0.1; x = 3 gives 0
// and x = 97 gives 1.
TEST_F(PageScriptRun, SlidersFollowThePointerOverTheMiddleNinetyPercent) {
  // The case x = 14 stays last in the list because the bar width is checked against its 10 percent
  // afterwards. For the touch, 270 less the offsets 20 and 200 leaves 50, the middle of the
  // slider. A resize must redraw from the stored position without queueing a change, since no
  // value has changed.
  EXPECT_EQ(run(R"JS(
slider_elements(12);
v[12] = 0.3;
slider_drag({offsetX: 50}, 12);
check(url_cat == '' && v[12] == 0.3, 'no drag without the left button down');
mouse_down({which: 1}, 12);
var cases = [[3, 0], [5, 0], [50, 0.5], [95, 1], [97, 1], [14, 0.1]];
cases.forEach(function(c) {
  slider_drag({offsetX: c[0]}, 12);
  check(Math.abs(v[12] - c[1]) < 1e-9, 'x ' + c[0] + ' gives ' + v[12]);
});
check(Math.abs(parseFloat(elements['sliderbar_12'].style.width) - 10) < 1e-6, 'bar follows: ' + elements['sliderbar_12'].style.width);
check(url_cat.split('&').length == cases.length, 'one piece per movement: ' + url_cat);
slider_drag({offsetX: 50}, 13);
check(v[13] === undefined, 'another slider is not dragged');
mouse_up();
url_cat = '';
slider_drag({offsetX: 50}, 12);
check(url_cat == '', 'released');
// offsetX 0 falls back on layerX.
mouse_down({which: 1}, 12);
slider_drag({offsetX: 0, layerX: 50}, 12);
check(v[12] == 0.5, 'layerX');
mouse_up();
// A left click moves the slider to the pointer and leaves the button up.
url_cat = '';
slider_click({which: 1, offsetX: 95}, 12);
check(v[12] == 1 && url_cat == '12=1' && down_left == 0, 'click: ' + url_cat);
// Touch: the page position less the offsets of the capture image and its parents.
var parent = new Element('p');
parent.offsetLeft = 200;
elements['slider_12'].offsetLeft = 20;
elements['slider_12'].offsetParent = parent;
var prevented = false;
touch_move({preventDefault: function() { prevented = true; }, targetTouches: [{pageX: 270}]}, 12);
check(prevented && v[12] == 0.5, 'touch: ' + v[12]);
// A resize re-draws the bars and sends nothing.
url_cat = '';
elements['sliderbar_12'].style.width = '';
slider_place_all();
check(elements['sliderbar_12'].style.width == '50%' && url_cat == '', 'resize');
)JS"),
            "");
}

// A right press left of 40 percent steps down, right of 60 percent up, and in between it keeps the
// direction used before. The first step comes at once, the next at the 25th tick while the button
// is held, then one on each tick until the release.
TEST_F(PageScriptRun, RightButtonStepsOnceThenRepeatsAfterTwentyFiveTicks) {
  // Starting at 0.5 with steps of 0.1: the press gives 0.4, tick 25 gives 0.3, two more give 0.1,
  // and the next five are clamped at 0. The later 40 ticks hold 16 repeats from 0.2, more than
  // enough to reach 1. Repeated steps gather rounding errors and are compared with a tolerance,
  // while the clamped ends are exact.
  EXPECT_EQ(run(R"JS(
slider_elements(20);
v[20] = 0.5;
v_step[20] = 0.1;
check(safebutton({which: 1}) == 0 && safebutton({which: 3}) == 2 && safebutton({which: 2}) == -1, 'which');
check(safebutton({button: 1}) == 0 && safebutton({button: 2}) == 2 && safebutton({button: 4}) == 4, 'button');
check(safebutton({}) == 0, 'neither');
mouse_down({which: 3, offsetX: 20}, 20);  // left of 40 percent: down, one step at once
check(Math.abs(v[20] - 0.4) < 1e-9, 'first step: ' + v[20]);
run_ticks(24);
check(Math.abs(v[20] - 0.4) < 1e-9, 'no repeat before 25 ticks');
run_ticks(1);
check(Math.abs(v[20] - 0.3) < 1e-9, 'repeat at 25 ticks: ' + v[20]);
run_ticks(2);
check(Math.abs(v[20] - 0.1) < 1e-9, 'then every tick: ' + v[20]);
run_ticks(5);
check(v[20] == 0, 'stops at 0');
mouse_up();
run_ticks(3);
check(v[20] == 0, 'released');
mouse_down({which: 3, offsetX: 80}, 20);  // right of 60 percent: up
check(Math.abs(v[20] - 0.1) < 1e-9, 'up: ' + v[20]);
mouse_up();
mouse_down({which: 3, offsetX: 50}, 20);  // in between: the direction before
check(Math.abs(v[20] - 0.2) < 1e-9, 'middle keeps up: ' + v[20]);
run_ticks(40);
check(v[20] == 1, 'stops at 1');
mouse_up();
check(url_cat.indexOf('20=1') >= 0, 'steps are queued');
)JS"),
            "");
}

// A panel consists of two containers, one for each state, and a click swaps their visibility. The
// hidden one also becomes absolute, because an invisible element that stays in the flow would
// still take up its room.
TEST_F(PageScriptRun, PanelsOpenAndCloseWithoutARequest) {
  EXPECT_EQ(run(R"JS(
var open = add('hr-open-33');
var closed = add('hr-closed-33');
closed.computed_visibility = 'hidden';
var button = add('img_hropen_33');
clck_openclose(33);  // open as the style sheet shows it: the first click closes it
check(open.style.visibility == 'hidden' && open.style.position == 'absolute', 'open container hidden');
check(closed.style.visibility == 'visible' && closed.style.position == 'relative', 'closed container shown');
check(button.src == img_closed, 'closed picture');
clck_openclose(33);
check(open.style.visibility == 'visible' && open.style.position == 'relative', 'open again');
check(closed.style.visibility == 'hidden' && closed.style.position == 'absolute', 'closed hidden again');
check(button.src == img_opened, 'opened picture');
run_ticks(2);
check(requests.length == 0, 'no request');
)JS"),
            "");
}

// The builders return markup as strings, and the ids in it are the ones that the change records
// and the slider code look up later, so both sides have to change together.
TEST_F(PageScriptRun, BuildersSizeBoxesAndNameTheirElements) {
  // A width of 50 percent of the 150 pixel box gives 75. Position 0.25 becomes a bar width of 25
  // percent, and the last argument 0 selects the disabled bar. Splitting at the opening and
  // closing tags yields equally many parts only if BoxOut closes each div that BoxIn opened.
  EXPECT_EQ(run(R"JS(
var box = BoxIn(7, 'panel2', 'Gain', 'enabled', false, 50) + BoxOut();
check(box.indexOf('style="width:75px;"') >= 0, 'half a standard box: ' + box);
check(box.indexOf('<div id="external_7" class="enabled">') >= 0, 'outer element');
check(box.indexOf('id="bg_7" class="box-background-image" src="/image/web__widget_panel2.png"') >= 0, 'background');
check(box.indexOf('<div class="box-text">Gain</div>') >= 0, 'label');
check(box.indexOf('id="content_7" class="content"') >= 0, 'content');
check(box.split('<div').length == box.split('</div>').length, 'balanced: ' + box);
check(box.indexOf('&nbsp;') < 0, 'no spacer with normal buttons');
var slider = WidgetSlider(8, 0.25, 0.005, '-3.0 dB', 'Gain', 0);
check(v[8] == 0.25 && v_step[8] == 0.005, 'position and step kept');
check(slider.indexOf('id="sliderbar_8" class="content-slider-gui-bar" src="' + img_sliderbar_disabled + '" style="width:25%;"') >= 0, 'bar');
check(slider.indexOf('id="slider_8" class="content-slider-capture"') >= 0, 'capture');
check(slider.indexOf('<div id="text_8" class="content-slider-value-text">-3.0 dB</div>') >= 0, 'value text');
check(slider.indexOf('content-slider-title-text') < 0, 'no title line with normal buttons');
check(WidgetHex(3, '00FF', 4).indexOf('id="slider_3" class="content-hex-gui" value="00FF" maxlength="4"') >= 0, 'hex');
check(WidgetEnum(5, '<option value="0">A</option>').indexOf('<select id="slider_5" class="content-enum-gui"') >= 0, 'enum');
)JS"),
            "");
  // The small size needs a run of its own because the sizes are fixed when the script is written.
  // The 126 pixel box is followed by a 2 pixel spacer, which together fill the 128 pixels that a
  // column reserves. The slider now has a title line, and that line carries the id text_8.
  EXPECT_EQ(run(R"JS(
var box = BoxIn(7, 'on', 'x', 'disabled', false, 100) + BoxOut();
check(box.indexOf('style="width:126px;"') >= 0, 'small standard box: ' + box);
check(box.indexOf('<div style="float:left; width:2px;">&nbsp;</div>') >= 0, 'spacer');
var slider = WidgetSlider(8, 0.5, 0.1, '1', 'Title', 1);
check(slider.indexOf('<div id="text_8" class="content-slider-title-text">Title</div>') >= 0, 'title line');
)JS",
                true),
            "");
}

}  // namespace ORVALIS_FILE_NAMESPACE
}  // namespace orvalis
