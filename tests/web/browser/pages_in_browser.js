'use strict';
// The web interface in a real browser: runs the program with its web interface
// on, input from a pipe this test keeps feeding, and headless chromium driven
// over the DevTools protocol (browser_harness.js). It loads the frameset with
// its index and settings page, clicks a slider, follows an index link to a
// second settings page and another back, all by mouse clicks, and checks that
// the page posted the change and applied the reply, that the server kept it,
// and that no page raised a script error, logged an error, opened a dialog or
// missed a resource. Then it closes the input: the program must end with
// status 0. Nothing it started is left running.
//
//   node pages_in_browser.js ORVALIS [CHROMIUM]
//
// Exit status 0: passed; 77: skipped (no browser); anything else: failed.

const { fail, log, waitUntil, runBrowserTest, startProgramAndBrowser, closeBrowserAndProgram } =
    require('./browser_harness.js');

// The most this test's steps take on a busy machine (2 s alone; the harness
// adds the bounds of a hung step to it for its watchdog).
const kLongestWorkMs = 4 * 60 * 1000;

// What the page in frame `name` holds: its index links, or its widgets with
// the sliders' values, texts and places on the screen.
function describeFrame(name) {
  return `(function() {
    var frame = window.frames['${name}'];
    var doc = frame.document;
    var at = document.getElementsByName('${name}')[0].getBoundingClientRect();
    var links = Array.prototype.map.call(doc.querySelectorAll('a'), function(a) {
      var r = a.getBoundingClientRect();
      return { href: a.getAttribute('href'), text: a.textContent.replace(/\\u00a0/g, ' ').trim(),
               x: at.left + r.left + Math.min(r.width, 60) / 2, y: at.top + r.top + r.height / 2 };
    });
    var sliders = Array.prototype.map.call(doc.querySelectorAll('img.content-slider-capture'), function(img) {
      var id = Number(img.id.substring('slider_'.length));
      var r = img.getBoundingClientRect();
      var hit = frame.document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      var box = doc.getElementById('external_' + id);
      var text = doc.getElementById('text_' + id);
      var bar = doc.getElementById('sliderbar_' + id);
      return { id: id, value: frame.v ? frame.v[id] : undefined, text: text ? text.textContent : null,
               bar: bar ? bar.style.width : null, enabled: !!box && box.className === 'enabled',
               reachable: hit === img, left: at.left + r.left, top: at.top + r.top, width: r.width, height: r.height };
    });
    return { path: frame.location.pathname, title: doc.title, links: links, sliders: sliders,
             boxes: doc.querySelectorAll('[id^="external_"]').length };
  })()`;
}

async function runTest(state) {
  const origin = await startProgramAndBrowser(state);
  const page = state.page;

  // The frameset, with the index and the processing page in its frames.
  await page.navigate(`${origin}/`);
  await page.frameLoaded('left', '/left/');
  await page.frameLoaded('right', '/right/');
  const index = await page.evaluate(describeFrame('left'));
  const first = await page.evaluate(describeFrame('right'));
  page.checkNoErrors('after loading the frameset');
  const pageLinks = index.links.filter((l) => /^\/left\/\d+$/.test(l.href));
  if (pageLinks.length < 3) fail(`the index shows too few page links: ${JSON.stringify(index.links)}`);
  if (first.boxes === 0 || first.sliders.length === 0) {
    fail(`the settings page shows no widgets: ${JSON.stringify(first)}`);
  }
  log(`frameset: ${pageLinks.length} index links, first settings page ${first.boxes} boxes, ` +
      `${first.sliders.length} sliders`);

  // A slider the user can reach: a click on it sets its position from where
  // the click lands, the page posts the change and the reply rewrites the
  // slider's value text.
  const slider = first.sliders.find((s) => s.enabled && s.reachable && s.width > 20);
  if (!slider) fail(`no enabled slider to click on the first settings page: ${JSON.stringify(first.sliders)}`);
  const fraction = slider.value > 0.5 ? 0.2 : 0.8;
  const postsBefore = page.posts.length;
  await page.click(slider.left + slider.width * fraction, slider.top + slider.height / 2);
  const readSlider = async () => (await page.evaluate(describeFrame('right'))).sliders.find((s) => s.id === slider.id);
  const moved = await waitUntil(`slider ${slider.id} to take the click`, async () => {
    const now = await readSlider();
    return now && Math.abs(now.value - slider.value) > 0.1 ? now : null;
  });
  await waitUntil(`the command of slider ${slider.id} to be answered`, () => page.posts.length > postsBefore);
  const post = page.posts[postsBefore];
  if (post.status !== 200 || !post.url.startsWith(`${origin}/${slider.id}=`)) {
    fail(`the slider posted ${JSON.stringify(post)}`);
  }
  const shown = await waitUntil(`the reply's value text on slider ${slider.id}`, async () => {
    const now = await readSlider();
    return now && now.text !== slider.text ? now : null;
  });
  page.checkNoErrors('after the slider change');
  log(`slider ${slider.id}: ${slider.value.toFixed(3)} "${slider.text}" -> ${moved.value.toFixed(3)} ` +
      `"${shown.text}" (posted ${post.url.substring(origin.length)}, reply ${JSON.stringify(post.body)})`);

  // A second settings page, by clicking its index link: the link loads the
  // index of the section and its onclick the section's settings.
  const link = pageLinks.find((l) => l.text === 'AGC') || pageLinks[pageLinks.length - 1];
  const number = link.href.substring('/left/'.length);
  await page.click(link.x, link.y);
  await page.frameLoaded('left', `/left/${number}`);
  await page.frameLoaded('right', `/right/${number}`);
  const second = await page.evaluate(describeFrame('right'));
  const secondIndex = await page.evaluate(describeFrame('left'));
  page.checkNoErrors(`after following the index link to "${link.text}"`);
  if (second.boxes === 0 || second.sliders.length === 0) {
    fail(`the "${link.text}" settings page shows no widgets: ${JSON.stringify(second)}`);
  }
  log(`second settings page "${link.text}" (${second.path}): ${second.boxes} boxes, ${second.sliders.length} sliders`);

  // Back to the first page by its link in the new index: the server wrote it
  // anew with the changed value.
  const back = secondIndex.links.find((l) => l.href === `/left/${first.path.substring('/right/'.length)}`) ||
               secondIndex.links.find((l) => l.text === 'Processing');
  if (!back) fail(`the "${link.text}" index links no way back: ${JSON.stringify(secondIndex.links)}`);
  const backNumber = back.href.substring('/left/'.length);
  await page.click(back.x, back.y);
  await page.frameLoaded('left', `/left/${backNumber}`);
  await page.frameLoaded('right', `/right/${backNumber}`);
  const again = await readSlider();
  if (!again || again.text !== shown.text || Math.abs(again.value - moved.value) > 0.01) {
    fail(`the page written again shows slider ${slider.id} as ${JSON.stringify(again)}, ` +
         `not "${shown.text}" at ${moved.value}`);
  }
  page.checkNoErrors('after going back to the first settings page');
  log(`back on ${again ? `/right/${backNumber}` : ''}: slider ${slider.id} still shows "${again.text}"`);

  await closeBrowserAndProgram(state);
}

runBrowserTest(runTest, kLongestWorkMs).then((status) => process.exit(status));
