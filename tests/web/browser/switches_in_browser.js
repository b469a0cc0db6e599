'use strict';
// The switches of the settings pages under a real mouse, what they show, every
// page the index reaches and how its labels read, a text the server refuses,
// and a page elsewhere that tries to frame the panel.
//
// It runs the program with its web interface on and headless chromium
// (browser_harness.js), and clicks only with mouse events that the browser
// routes itself, as it routes a user's (never a script's click), so that a
// control painted under another element does not answer here either:
// - an on/off button, clicked at its box's centre and near its edge: each
//   click posts the change, the server keeps it (read back from a page the
//   server writes anew), and the box shows the picture of its new state
//   under its label (screenshots compared with the state's picture);
// - a panel closed by its heading opens again by a click on its opener, at
//   the centre and near the edge, without a request;
// - a page served from another loopback port that frames the settings page
//   gets no settings page in its frame, and a click where the frame shows a
//   slider changes nothing;
// - every index page and every settings page the index reaches loads without
//   a script error, a logged error, a dialog or an HTTP error (the site icon
//   the browser asks for by itself included);
// - on every settings page, the label of every box reads against the box's
//   picture: shots with the labels and without them give each label's pixels
//   and the picture under them, and the WCAG contrast of the label's colour
//   against that picture is 4.5:1 or more for enabled labels and 3:1 or more
//   for the grey of disabled ones;
// - a text field given a character beyond one byte by the keyboard posts the
//   text, the server refuses it, and the field shows the text the server kept.
//
//   node switches_in_browser.js ORVALIS [CHROMIUM]
//
// Exit status 0: passed; 77: skipped (no browser); anything else: failed.

const http = require('http');

const { TestFailure, fail, log, waitUntil, watchPage, runBrowserTest, startProgramAndBrowser,
        closeBrowserAndProgram, kStepTimeoutMs } = require('./browser_harness.js');
const { decodePng } = require('./png_pixels.js');

// The most this test's steps take on a busy machine (40 s alone; the harness
// adds the bounds of a hung step to it for its watchdog).
const kLongestWorkMs = 12 * 60 * 1000;
// A screenshot shows a state's picture when at least this share of the box's
// pixels equal the picture's (the label covers the rest), and its label when
// at least this many pixels are near white where the picture is not.
const kPictureShare = 0.6;
const kLeastLabelPixels = 20;
// Channels this close count as equal (the browser may blend a picture's edge).
const kChannelTolerance = 6;

// Contrast ratios (WCAG's) that a box's label must reach against its
// picture: enabled labels as body text needs, the grey of disabled ones as
// large or inactive text.
const kLeastEnabledContrast = 4.5;
const kLeastDisabledContrast = 3;
// A label's own pixels are those this close to its colour in each channel, and
// a label shows at least this many of them.
const kLabelColourTolerance = 24;
const kLeastLabelColourPixels = 5;

// What went wrong, gathered over the parts of the test.
const problems = [];
// The settings pages the index reaches, as the part that loads them all found
// them, and the contrasts of their labels by box style and look (measureLabels).
const settingsPagesSeen = [];
const labelGroups = new Map();

function problem(message) {
  problems.push(message);
  log(`  problem: ${message}`);
}

// GETs `pathname` from `origin` (loopback): resolves with the status, the
// header fields and the body's bytes.
function fetchFrom(origin, pathname) {
  return new Promise((resolve, reject) => {
    const request = http.get(`${origin}${pathname}`, (response) => {
      const chunks = [];
      response.on('data', (chunk) => chunks.push(chunk));
      response.on('end', () => resolve({ status: response.statusCode, headers: response.headers,
                                         body: Buffer.concat(chunks) }));
      response.on('error', reject);
    }).on('error', reject);
    request.setTimeout(kStepTimeoutMs, () => {
      request.destroy(new TestFailure(`no answer to GET ${pathname} in ${kStepTimeoutMs / 60000} minutes`));
    });
  });
}

// Waits until the server's page in the window `win` (an expression, in the
// document of the frame `frameId` or the top-level one) has no command queued
// or waiting for its answer, and the answer to every command posted is in
// page.posts: what a click queued there has been posted and its answer
// applied. A document without the pages' script (the browser's own page for a
// refused frame) queues nothing.
async function commandsAnswered(page, what, win, frameId = undefined) {
  await waitUntil(`${what} to post what it queued and apply the answers`, () =>
    (frameId === undefined || page.contexts.has(frameId)) && page.evaluate(
      `(function(w) { return typeof w.url_cat !== 'string' || (w.url_cat === '' && !w.url_request_waiting); })(${win})`,
      frameId));
  await waitUntil(`the answers to the commands ${what} posted`, () => page.postsAnswered());
}

// The browser asks for the site icon by itself, in its own time after a page
// has loaded; as the server answers it with no content, the browser keeps no
// icon and asks again after every page. Waits until the site icon asked for
// after the first `requestsBefore` requests of the page has been answered
// (its errors go to the page's errors) and returns the request.
async function siteIconAnswered(page, origin, requestsBefore) {
  return waitUntil('the site icon the browser asks for after the page\'s load to be answered', () =>
    [...page.requests.values()].slice(requestsBefore)
      .find((r) => r.url === `${origin}/favicon.ico` && (r.status !== undefined || r.failed !== undefined)));
}

// What the server holds for the button or slider `id` on the settings page
// `pathname`, read from the page as the server writes it now: the box's style
// ("on", "off", ...) and a slider's position.
async function serverState(origin, pathname, id) {
  const page = (await fetchFrom(origin, pathname)).body.toString('latin1');
  const box = new RegExp(`BoxIn\\(${id}, '([a-z0-9-]+)'`).exec(page);
  const slider = new RegExp(`WidgetSlider\\(${id}, ([0-9.]+),`).exec(page);
  if (!box) fail(`the page ${pathname} holds no box ${id}`);
  return { style: box[1], position: slider ? Number(slider[1]) : null };
}

// The boxes of the settings page in the right frame whose whole box is a
// click surface (on/off buttons and panel openers), with their places in the
// top-level page, and the panels' headings.
function describeClickBoxes() {
  return `(function() {
    var frame = window.frames['right'];
    var doc = frame.document;
    var at = document.getElementsByName('right')[0].getBoundingClientRect();
    function place(element) {
      var r = element.getBoundingClientRect();
      return { left: at.left + r.left, top: at.top + r.top, width: r.width, height: r.height };
    }
    function shown(element) {
      return frame.getComputedStyle(element).visibility === 'visible';
    }
    var boxes = Array.prototype.map.call(doc.querySelectorAll('img.content-checkbox-gui'), function(img) {
      var content = img.closest('[id^="content_"]');
      var id = Number(content.id.substring('content_'.length));
      var bg = doc.getElementById('bg_' + id);
      var external = doc.getElementById('external_' + id);
      return { id: id, opener: img.id.indexOf('img_hropen_') === 0, picture: bg ? bg.getAttribute('src') : null,
               enabled: !!external && external.className === 'enabled', shown: shown(img),
               box: place(img.closest('div.box')) };
    });
    var headings = Array.prototype.map.call(doc.querySelectorAll('div.hr-heading'), function(heading) {
      var open = heading.closest('[id^="hr-open-"]');
      var id = Number(open.id.substring('hr-open-'.length));
      var closed = doc.getElementById('hr-closed-' + id);
      return { id: id, open: shown(open), closed: !!closed && shown(closed), heading: place(heading) };
    });
    return { path: frame.location.pathname, viewport: { width: window.innerWidth, height: window.innerHeight },
             frame: { left: at.left, top: at.top, width: at.width, height: at.height },
             boxes: boxes, headings: headings };
  })()`;
}

function inside(place, viewport) {
  return place.width > 10 && place.height > 10 && place.left >= 0 && place.top >= 0 &&
         place.left + place.width <= viewport.width && place.top + place.height <= viewport.height;
}

// The box's pixels as the browser paints them now.
async function screenshot(page, place) {
  const clip = { x: Math.round(place.left), y: Math.round(place.top), width: Math.round(place.width),
                 height: Math.round(place.height), scale: 1 };
  const { data } = await page.send('Page.captureScreenshot', { format: 'png', clip });
  return decodePng(Buffer.from(data, 'base64'));
}

function sameColour(a, i, b, j) {
  for (let c = 0; c < 3; ++c) {
    if (Math.abs(a[i + c] - b[j + c]) > kChannelTolerance) return false;
  }
  return true;
}

// The share of the shot's pixels that equal the picture's at the same place
// (the box shows its picture at its own size, from the box's top left).
function pictureShare(shot, picture) {
  let same = 0;
  let counted = 0;
  for (let y = 0; y < Math.min(shot.height, picture.height); ++y) {
    for (let x = 0; x < Math.min(shot.width, picture.width); ++x) {
      counted += 1;
      if (sameColour(shot.rgba, 4 * (y * shot.width + x), picture.rgba, 4 * (y * picture.width + x))) same += 1;
    }
  }
  return counted > 0 ? same / counted : 0;
}

function nearWhite(rgba, i) {
  return rgba[i] > 225 && rgba[i + 1] > 225 && rgba[i + 2] > 225;
}

// Pixels near white in the shot where the picture has none: the label.
function labelPixels(shot, picture) {
  let count = 0;
  for (let y = 0; y < Math.min(shot.height, picture.height); ++y) {
    for (let x = 0; x < Math.min(shot.width, picture.width); ++x) {
      if (nearWhite(shot.rgba, 4 * (y * shot.width + x)) && !nearWhite(picture.rgba, 4 * (y * picture.width + x))) {
        count += 1;
      }
    }
  }
  return count;
}

function differingPixels(a, b) {
  if (a.width !== b.width || a.height !== b.height) return a.width * a.height;
  let count = 0;
  for (let i = 0; i < a.rgba.length; i += 4) {
    if (!sameColour(a.rgba, i, b.rgba, i)) count += 1;
  }
  return count;
}

// Notes a problem when `shot` does not show the picture of `style` with a
// label over it (pixels near white where the picture has none).
function checkShowsState(shot, pictures, style, when) {
  const picture = pictures[style];
  const share = pictureShare(shot, picture);
  const label = labelPixels(shot, picture);
  log(`  ${when}: ${(100 * share).toFixed(0)}% of the box is the "${style}" picture, ${label} label pixels over it`);
  if (share < kPictureShare) {
    problem(`${when}: the box does not show the "${style}" picture (${(100 * share).toFixed(0)}% of its pixels)`);
  } else if (label < kLeastLabelPixels) {
    problem(`${when}: the box shows no label over its picture (${label} pixels)`);
  }
}

// The page sets a box's new picture when the server's answer comes; the
// browser then loads, decodes and paints it in its own time, and shows the old
// picture until it has (on a busy machine, for longer than reading the page
// back took: a shot of the old picture). So the shot of the button's box is
// taken once its picture is decoded and a frame painted since.
async function shotOfBox(page, button) {
  await page.evaluate(`Promise.resolve(window.frames['right'].document.getElementById('bg_${button.id}').decode())
                         .then(function() { return true; })`);
  await page.painted();
  return screenshot(page, button.box);
}

async function readBoxes(page) {
  return page.evaluate(describeClickBoxes());
}

async function findBox(page, id) {
  return (await readBoxes(page)).boxes.find((b) => b.id === id);
}

// Clicks the on/off button `button` at `point` and checks what the click did.
async function clickSwitch(page, origin, button, point, pictures, when) {
  const before = await serverState(origin, '/right/', button.id);
  const after = before.style === 'on' ? 'off' : 'on';
  const postsBefore = page.posts.length;
  await page.click(point.x, point.y);
  await waitUntil(`the command of the button ${button.id} (${when})`, () => page.posts.length > postsBefore);
  const post = page.posts[postsBefore];
  const expected = `${origin}/${button.id}=${after === 'on' ? 1 : 0}`;
  if (post.status !== 200 || post.url !== expected) fail(`${when}: the button posted ${JSON.stringify(post)}`);
  await waitUntil(`the button ${button.id} to show "${after}" (${when})`, async () => {
    const now = await findBox(page, button.id);
    return now && now.picture.endsWith(`web__widget_${after}.png`);
  });
  const kept = await serverState(origin, '/right/', button.id);
  if (kept.style !== after) {
    fail(`${when}: the server holds the button ${button.id} as "${kept.style}", not "${after}"`);
  }
  const shot = await shotOfBox(page, button);
  checkShowsState(shot, pictures, after, `${when}, ${after}`);
  return shot;
}

async function checkSwitch(page, origin, pictures) {
  const state = await readBoxes(page);
  const button = state.boxes.find((b) => !b.opener && b.enabled && b.shown && inside(b.box, state.viewport) &&
                                         /web__widget_(on|off)\.png$/.test(b.picture));
  if (!button) fail(`no enabled on/off button in view on ${state.path}: ${JSON.stringify(state.boxes)}`);
  const start = (await serverState(origin, '/right/', button.id)).style;
  log(`on/off button ${button.id} at ${JSON.stringify(button.box)}, "${start}"`);
  const first = await shotOfBox(page, button);
  checkShowsState(first, pictures, start, 'before any click');

  const { left, top, width, height } = button.box;
  const centre = { x: left + width / 2, y: top + height / 2 };
  const second = await clickSwitch(page, origin, button, centre, pictures, 'a click at the centre');
  // Near the edge, away from the label: the whole box is the click surface.
  const edge = { x: left + width - 3, y: top + height - 3 };
  const third = await clickSwitch(page, origin, button, edge, pictures, 'a click near the edge');
  const changed = differingPixels(first, second);
  const restored = differingPixels(first, third);
  log(`  pixels that differ between the two states: ${changed} of ${first.width * first.height}; ` +
      `after the second click from the first state: ${restored}`);
  if (changed < (first.width * first.height) / 4) problem(`the two states look alike (${changed} pixels differ)`);
  if (restored !== 0) problem(`the box back in its first state looks different (${restored} pixels differ)`);
}

async function panelShows(page, id, open) {
  const heading = (await readBoxes(page)).headings.find((h) => h.id === id);
  return heading && heading.open === open && heading.closed === !open;
}

// A panel's heading closes it; a click on its opener's box opens it again.
async function checkPanelOpener(page) {
  const state = await readBoxes(page);
  const panel = state.headings.find((h) => h.open && !h.closed && inside(h.heading, state.viewport) &&
                                           state.boxes.some((b) => b.opener && b.id === h.id));
  if (!panel) fail(`no open panel with an opener on ${state.path}: ${JSON.stringify(state.headings)}`);
  const postsBefore = page.posts.length;
  for (const where of ['centre', 'edge']) {
    const heading = (await readBoxes(page)).headings.find((h) => h.id === panel.id).heading;
    await page.click(heading.left + heading.width / 2, heading.top + heading.height / 2);
    await waitUntil(`the panel ${panel.id} to close by its heading`, () => panelShows(page, panel.id, false));
    const opener = await findBox(page, panel.id);
    if (!opener || !opener.shown || !inside(opener.box, state.viewport)) {
      fail(`the closed panel ${panel.id} shows no opener: ${JSON.stringify(opener)}`);
    }
    const { left, top, width, height } = opener.box;
    const point = where === 'centre' ? { x: left + width / 2, y: top + height / 2 }
                                     : { x: left + 3, y: top + height - 3 };
    await page.click(point.x, point.y);
    await waitUntil(`the panel ${panel.id} to open by a click at its opener's ${where}`,
                    () => panelShows(page, panel.id, true));
    log(`panel ${panel.id}: closed by its heading, opened again by a click at its opener's ${where}`);
  }
  await commandsAnswered(page, 'the settings page', `window.frames['right']`);
  if (page.posts.length !== postsBefore) {
    fail(`opening and closing a panel posted ${JSON.stringify(page.posts.slice(postsBefore))}`);
  }
}

// A page of another loopback server that frames the settings page where the
// frameset shows it; a click where a slider would be must change nothing.
async function checkFramingRefused(state, page, origin) {
  const frameState = await readBoxes(page);
  const slider = await page.evaluate(`(function() {
    var doc = window.frames['right'].document;
    var img = doc.querySelector('img.content-slider-capture');
    var r = img.getBoundingClientRect();
    return { id: Number(img.id.substring('slider_'.length)), left: r.left, top: r.top, width: r.width,
             height: r.height };
  })()`);
  const before = await serverState(origin, '/right/', slider.id);
  const { width, height } = frameState.frame;
  const framed = `${origin}/right/`;
  const decoy = http.createServer((request, response) => {
    response.writeHead(request.url === '/' ? 200 : 204, { 'Content-Type': 'text/html' });
    response.end(request.url === '/' ? '<html><head><title>decoy</title></head><body style="margin:0">' +
                 `<iframe id="panel" src="${framed}" style="position:absolute; left:0; top:0; ` +
                 `width:${width}px; height:${height}px; border:0"></iframe></body></html>` : '');
  });
  await new Promise((resolve) => decoy.listen(0, '127.0.0.1', resolve));
  state.cleanups.push(() => new Promise((resolve) => {
    decoy.close(resolve);
    decoy.closeAllConnections();
  }));
  const decoyOrigin = `http://127.0.0.1:${decoy.address().port}`;

  const postsBefore = page.posts.length;
  await page.navigate(`${decoyOrigin}/`);
  // The frame has had its answer once it shows a document of its own: the
  // settings page, or the browser's page for a refused frame.
  const frameOfDecoy = async () => ((await page.send('Page.getFrameTree')).frameTree.childFrames || [])[0];
  const child = await frameOfDecoy() && await waitUntil(`the frame of ${decoyOrigin}/ to show a document`, async () => {
    const frame = await frameOfDecoy();
    return frame && frame.frame.url !== '' && frame.frame.url !== 'about:blank' ? frame : null;
  });
  log(`decoy page ${decoyOrigin}/ framing ${framed}: its frame shows ` +
      `${child ? JSON.stringify(child.frame.url) : 'nothing'}` +
      `${child && child.frame.unreachableUrl ? ` (refused: ${child.frame.unreachableUrl})` : ''}`);
  if (!child) fail(`the page of ${decoyOrigin} has no frame`);
  if (child.frame.url.startsWith(origin)) problem(`a page of ${decoyOrigin} shows ${child.frame.url} in its frame`);

  const fraction = before.position !== null && before.position > 0.5 ? 0.2 : 0.8;
  await page.click(slider.left + slider.width * fraction, slider.top + slider.height / 2);
  // All the click could do is done once the document in the frame has posted
  // what the click queued there and applied the answers.
  await commandsAnswered(page, `the document in the frame of ${decoyOrigin}/`, 'window', child.frame.id);
  const after = await serverState(origin, '/right/', slider.id);
  if (page.posts.length !== postsBefore || after.position !== before.position) {
    fail(`a click on the decoy changed the slider ${slider.id}: ${before.position} -> ${after.position}, ` +
         `posted ${JSON.stringify(page.posts.slice(postsBefore))}`);
  }
  // The browser logs the refusal: that is expected here, anything else is not.
  log(`  the browser said: ${page.errors.join(' | ') || 'nothing'}`);
  const refusal = /ERR_BLOCKED_BY_RESPONSE|frame-ancestors|X-Frame-Options/;
  page.errors = page.errors.filter((e) => !refusal.test(e));
}

// WCAG's relative luminance of the pixel at `i` and the contrast of two.
function luminance(rgba, i) {
  const linear = (c) => {
    const s = c / 255;
    return s <= 0.04045 ? s / 12.92 : Math.pow((s + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * linear(rgba[i]) + 0.7152 * linear(rgba[i + 1]) + 0.0722 * linear(rgba[i + 2]);
}

function contrast(a, b) {
  return (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05);
}

// The labels of the boxes of the settings page in the top-level document that
// show a label: the box's picture style, its enabled look, the label's colour
// and place in the document.
function describeLabels() {
  return `(function() {
    var labels = [];
    Array.prototype.forEach.call(document.querySelectorAll('[id^="external_"]'), function(external) {
      var id = Number(external.id.substring('external_'.length));
      var label = external.querySelector('div.box-text');
      var bg = document.getElementById('bg_' + id);
      if (!label || !bg) return;
      var text = label.textContent.replace(/\\u00a0/g, ' ').trim();
      var look = getComputedStyle(label);
      var r = label.getBoundingClientRect();
      if (text === '' || look.visibility !== 'visible' || r.width < 4 || r.height < 4) return;
      var picture = /web__widget_([a-z0-9-]+)\\.png$/.exec(bg.getAttribute('src'));
      var colour = /rgba?\\((\\d+), (\\d+), (\\d+)/.exec(look.color);
      labels.push({ id: id, text: text, style: picture ? picture[1] : bg.getAttribute('src'),
                    enabled: external.className === 'enabled',
                    colour: colour ? [Number(colour[1]), Number(colour[2]), Number(colour[3])] : null,
                    left: r.left + window.scrollX, top: r.top + window.scrollY, width: r.width, height: r.height });
    });
    return labels;
  })()`;
}

// The label's pixels are those of the shot with the labels that have its
// colour and differ from the shot without them; at each, the label's colour
// is set against the picture under it there. The contrast that all but a
// tenth of them reach (a label may pass under a neighbour's heading), and how
// many there are.
function labelContrast(shown, bare, label) {
  const colour = Buffer.from([...label.colour, 255]);
  const text = luminance(colour, 0);
  const ratios = [];
  const right = Math.min(shown.width, Math.floor(label.left + label.width));
  const bottom = Math.min(shown.height, Math.floor(label.top + label.height));
  for (let y = Math.max(0, Math.ceil(label.top)); y < bottom; ++y) {
    for (let x = Math.max(0, Math.ceil(label.left)); x < right; ++x) {
      const i = 4 * (y * shown.width + x);
      let ofLabel = true;
      let differs = false;
      for (let c = 0; c < 3; ++c) {
        if (Math.abs(shown.rgba[i + c] - colour[c]) > kLabelColourTolerance) ofLabel = false;
        if (shown.rgba[i + c] !== bare.rgba[i + c]) differs = true;
      }
      if (ofLabel && differs) ratios.push(contrast(text, luminance(bare.rgba, i)));
    }
  }
  ratios.sort((a, b) => a - b);
  return { ratio: ratios.length > 0 ? ratios[Math.floor(ratios.length / 10)] : 1, pixels: ratios.length };
}

// The settings page `pathname` loaded in the top-level document, shot with
// its labels and with them hidden; the labels' contrasts gathered into
// `labelGroups` by picture style and enabled look.
async function measureLabels(page, pathname) {
  const size = await page.evaluate(
      '({ width: window.innerWidth, height: document.documentElement.scrollHeight })');
  // One viewport that holds the whole page, so that one shot shows every box.
  await page.send('Emulation.setDeviceMetricsOverride',
                  { width: size.width, height: size.height, deviceScaleFactor: 1, mobile: false });
  try {
    // A long panel heading may run over the first box's label; the labels are
    // measured against their boxes' pictures alone.
    await page.evaluate(`Array.prototype.forEach.call(document.querySelectorAll('div.hr-heading'),
                           function(heading) { heading.style.visibility = 'hidden'; })`);
    await waitUntil(`${pathname} to take the viewport of ${size.width} by ${size.height}`, () => page.evaluate(
      `window.innerWidth === ${size.width} && window.innerHeight === ${size.height}`));
    await page.painted();
    const labels = await page.evaluate(describeLabels());
    if (labels.length === 0) return;
    // The shots cover the labels and no more; places in them are offset by
    // the covered area's top left.
    const area = {
      x: Math.floor(Math.min(...labels.map((l) => l.left))),
      y: Math.floor(Math.min(...labels.map((l) => l.top))),
    };
    area.width = Math.ceil(Math.max(...labels.map((l) => l.left + l.width))) - area.x;
    area.height = Math.ceil(Math.max(...labels.map((l) => l.top + l.height))) - area.y;
    for (const label of labels) {
      label.left -= area.x;
      label.top -= area.y;
    }
    const shot = async () => decodePng(Buffer.from(
        (await page.send('Page.captureScreenshot', { format: 'png', clip: { ...area, scale: 1 } })).data, 'base64'));
    const shown = await shot();
    await page.evaluate(`Array.prototype.forEach.call(document.querySelectorAll('div.box-text'),
                           function(label) { label.style.visibility = 'hidden'; })`);
    await page.painted();
    const bare = await shot();
    for (const label of labels) {
      if (!label.colour) fail(`${pathname}: the label "${label.text}" of box ${label.id} has no colour`);
      const key = `"${label.style}" ${label.enabled ? 'enabled' : 'disabled'}`;
      const group = labelGroups.get(key) ||
                    { labels: 0, worst: Infinity, worstLabel: null, below: [], enabled: label.enabled };
      labelGroups.set(key, group);
      const measured = labelContrast(shown, bare, label);
      const pixels = measured.pixels;
      // A label painted in the picture's own colour leaves no pixel of its own.
      const ratio = pixels < kLeastLabelColourPixels ? 1 : measured.ratio;
      group.labels += 1;
      if (ratio < group.worst) {
        group.worst = ratio;
        group.worstLabel = `"${label.text}" (box ${label.id} on ${pathname}, ${pixels} label pixels)`;
      }
      if (ratio < (label.enabled ? kLeastEnabledContrast : kLeastDisabledContrast)) group.below.push(label.text);
    }
  } finally {
    await page.send('Emulation.clearDeviceMetricsOverride');
  }
}

// Every label of every settings page reads against the picture of its box:
// enabled labels at 4.5:1 or more, the grey of disabled ones at 3:1 or more.
// The part that loads every page measured them; without its pages, the
// first settings page is measured here.
async function checkLabelContrast(page, origin) {
  if (labelGroups.size === 0) {
    await page.navigate(`${origin}/right/`);
    await measureLabels(page, '/right/');
  }
  const groups = labelGroups;
  const labels = [...groups.values()].reduce((sum, group) => sum + group.labels, 0);
  log(`  ${labels} labels on ${Math.max(settingsPagesSeen.length, 1)} settings pages`);
  for (const [key, group] of [...groups].sort()) {
    const least = group.enabled ? kLeastEnabledContrast : kLeastDisabledContrast;
    log(`  ${key}: ${group.labels} labels, the worst ${group.worst.toFixed(2)}:1 ${group.worstLabel}`);
    if (group.below.length > 0) {
      problem(`${group.below.length} of the ${group.labels} labels of ${key} boxes read below ${least}:1 ` +
              `(the worst ${group.worst.toFixed(2)}:1, ${group.worstLabel}; ` +
              `${[...new Set(group.below)].slice(0, 8).join(', ')}${group.below.length > 8 ? ', ...' : ''})`);
    }
  }
  // The boxes of sliders, lists and fields, in both looks, and buttons on and off.
  for (const key of ['"panel2" enabled', '"panel2" disabled', '"on" enabled', '"off" enabled']) {
    if (!groups.has(key)) problem(`no labelled ${key} box on the settings pages: ${[...groups.keys()].join(', ')}`);
  }
}

// The text a field of the page in the top-level document shows, its place
// there and whether it has the keyboard.
async function readField(page, id) {
  return page.evaluate(`(function() {
    var field = document.getElementById('slider_${id}');
    if (!field) return null;
    var r = field.getBoundingClientRect();
    return { value: field.value, focused: document.activeElement === field, left: r.left, top: r.top,
             width: r.width, height: r.height };
  })()`);
}

async function pressKey(page, key, code, keyCode, text) {
  const common = { key, code, windowsVirtualKeyCode: keyCode, nativeVirtualKeyCode: keyCode };
  await page.send('Input.dispatchKeyEvent', { type: 'keyDown', ...common, ...(text ? { text } : {}) });
  await page.send('Input.dispatchKeyEvent', { type: 'keyUp', ...common });
}

// Whether the change reply `body` rebuilds the widget of the parameter `id`.
function replyRebuilds(body, id) {
  const fields = (body || '').split('|');
  return fields.some((field, i) => i % 5 === 0 && field === String(id) && fields[i + 2] === '1');
}

// A text field given a character the server's 8-bit text cannot hold: the
// server refuses the text, and the field shows the text the server kept.
async function checkRefusedText(page, origin) {
  let found = null;
  for (const pathname of settingsPagesSeen.length > 0 ? settingsPagesSeen : ['/right/']) {
    const text = (await fetchFrom(origin, pathname)).body.toString('latin1');
    // A free text field (not the polled settings file, refused whatever it
    // holds) whose text the page shows as it stands, nothing escaped.
    const field = /WidgetString\((\d+), '([^'&\\]+)'\)/.exec(text.replace(/WidgetString\(2805, [^)]*\)/g, ''));
    if (field) {
      found = { pathname, id: Number(field[1]), stored: field[2] };
      break;
    }
  }
  if (!found) fail('no settings page shows a text field');
  const { pathname, id, stored } = found;
  await page.navigate(`${origin}${pathname}`);
  await page.evaluate(`document.getElementById('slider_${id}').scrollIntoView({ block: 'center' })`);
  const field = await readField(page, id);
  if (!field || field.value !== stored) fail(`the field ${id} on ${pathname} shows ${JSON.stringify(field)}`);
  await page.click(field.left + field.width / 2, field.top + field.height / 2);
  await waitUntil(`the field ${id} to have the keyboard`, async () => (await readField(page, id)).focused);
  await pressKey(page, 'End', 'End', 35);
  await page.send('Input.insertText', { text: ' \u20ac' });
  const typed = (await readField(page, id)).value;
  if (typed !== `${stored} \u20ac`) fail(`typing into the field ${id} gave ${JSON.stringify(typed)}`);
  const postsBefore = page.posts.length;
  await pressKey(page, 'Enter', 'Enter', 13, '\r');
  await waitUntil(`the text of the field ${id} to be posted`, () => page.posts.length > postsBefore);
  const post = page.posts[postsBefore];
  if (post.status !== 200 || !post.url.startsWith(`${origin}/${id}=`)) fail(`the field posted ${JSON.stringify(post)}`);
  const kept = new RegExp(`WidgetString\\(${id}, '([^']*)'\\)`)
                   .exec((await fetchFrom(origin, pathname)).body.toString('latin1'));
  if (!kept || kept[1] !== stored) fail(`the server holds ${JSON.stringify(kept && kept[1])} in the field ${id}`);
  // The answer is applied once the page has no command queued or waiting:
  // the field then shows all the answer gave it.
  await commandsAnswered(page, `the page ${pathname}`, 'window');
  const shown = (await readField(page, id)).value;
  if (shown !== stored) {
    problem(`the field ${id} on ${pathname} shows ${JSON.stringify(shown)} after the server refused it and ` +
            `kept ${JSON.stringify(stored)} (the reply ${replyRebuilds(post.body, id) ? 'rebuilds' : 'does not rebuild'} it)`);
    return;
  }
  log(`  field ${id} on ${pathname}: typed ${JSON.stringify(typed)}, posted ${post.url.substring(origin.length)}, ` +
      `shows ${JSON.stringify(shown)} again`);
}

// Every index page the index links to, from the first, and the settings page
// of each: each loads without an error.
async function checkEveryPage(page, origin) {
  const seen = new Set();
  const queue = ['/left/'];
  let settingsPages = 0;
  let requestsBeforeLastPage = 0;
  while (queue.length > 0) {
    const pathname = queue.shift();
    if (seen.has(pathname)) continue;
    seen.add(pathname);
    requestsBeforeLastPage = page.requests.size;
    await page.navigate(`${origin}${pathname}`);
    page.checkNoErrors(`on ${pathname} or the page before`);
    const links = await page.evaluate(
      `Array.prototype.map.call(document.querySelectorAll('a'), function(a) { return a.getAttribute('href'); })`);
    for (const link of links) {
      if (/^\/left\/\d+$/.test(link) && !seen.has(link)) queue.push(link);
    }
    if (pathname !== '/left/') {
      const settings = `/right/${pathname.substring('/left/'.length)}`;
      requestsBeforeLastPage = page.requests.size;
      await page.navigate(`${origin}${settings}`);
      page.checkNoErrors(`on ${settings} or the page before`);
      settingsPages += 1;
      settingsPagesSeen.push(settings);
      await measureLabels(page, settings);
    }
  }
  await siteIconAnswered(page, origin, requestsBeforeLastPage);
  page.checkNoErrors('on the last page');
  if (seen.size < 10) fail(`the index reaches only ${seen.size} pages: ${[...seen].join(' ')}`);
  log(`every page the index reaches: ${seen.size} index pages and ${settingsPages} settings pages, no error`);
}

// The frameset with the index and the processing page in its frames, and the
// site icon the browser asked for after it; returns the icon's request.
async function loadFrameset(page, origin) {
  const requestsBefore = page.requests.size;
  await page.navigate(`${origin}/`);
  await page.frameLoaded('left', '/left/');
  await page.frameLoaded('right', '/right/');
  return siteIconAnswered(page, origin, requestsBefore);
}

async function runTest(state) {
  const origin = await startProgramAndBrowser(state);
  const page = state.page;
  // Each part looks at the page's errors at its end, so that a part that
  // fails for its own reason says so.
  watchPage(null);
  const pictures = {};
  for (const style of ['on', 'off']) {
    pictures[style] = decodePng((await fetchFrom(origin, `/image/web__widget_${style}.png`)).body);
  }

  // Every part starts from a freshly loaded frameset and is reported on its
  // own; the test fails at the end when any part did.
  const part = async (what, body) => {
    page.errors.length = 0;
    const problemsBefore = problems.length;
    const start = Date.now();
    try {
      const siteIcon = await loadFrameset(page, origin);
      await body(siteIcon);
      page.checkNoErrors('at the end of the part');
    } catch (error) {
      if (!(error instanceof TestFailure)) throw error;
      problem(error.message);
    }
    const seconds = ((Date.now() - start) / 1000).toFixed(1);
    log(`${problems.length === problemsBefore ? 'ok' : 'NOT OK'}: ${what} (${seconds} s)`);
  };
  await part('the frameset loads without an error', async (siteIcon) => {
    log(`  site icon asked for and answered (${siteIcon.failed || `HTTP ${siteIcon.status}`})`);
  });
  await part('an on/off button answers a click at its centre and near its edge, and shows its state',
             () => checkSwitch(page, origin, pictures));
  await part('a panel closed by its heading opens again by its opener', () => checkPanelOpener(page));
  await part('a page elsewhere cannot frame the settings', () => checkFramingRefused(state, page, origin));
  await part('every page the index reaches loads without an error, its labels measured',
             () => checkEveryPage(page, origin));
  await part('the label of every box reads against its picture', () => checkLabelContrast(page, origin));
  await part('a text the server refuses leaves the field with the text kept', () => checkRefusedText(page, origin));
  if (problems.length > 0) fail(`${problems.length} problem(s):\n  ${problems.join('\n  ')}`);
  await closeBrowserAndProgram(state);
}

runBrowserTest(runTest, kLongestWorkMs).then((status) => process.exit(status));
