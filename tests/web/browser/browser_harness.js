'use strict';
// What the browser tests share: the program under test with its web interface
// on and its input fed from a pipe, headless chromium driven over the DevTools
// protocol on a pipe (no package beyond node itself), one page target with
// everything that counts as a page error gathered, and the frame of a test run
// that leaves nothing it started running.
//
// A test script calls runBrowserTest(runTest) with the program's path and the
// browser's path taken from its command line:
//
//   node SCRIPT.js ORVALIS [CHROMIUM]
//
// Exit status 0: passed; 77: skipped (no browser); anything else: failed.

const childProcess = require('child_process');
const fs = require('fs');
const net = require('net');
const os = require('os');
const path = require('path');

const kSkipped = 77;
// Every wait below ends as soon as the state it waits for is there (an answer
// or event of the browser, a line of the program, a process's exit); its bound
// only ends a step that hangs. On a busy machine the browser and the program
// take many times as long as alone (chromium took over 20 s to answer its
// first message at a load of 20 on 8 cores), so the bound is minutes.
const kStepTimeoutMs = 3 * 60 * 1000;

const orvalisPath = process.argv[2];
const chromiumPath = process.argv[3] || '/usr/bin/chromium';

class TestFailure extends Error {}

function fail(message) {
  throw new TestFailure(message);
}

function log(message) {
  process.stdout.write(message + '\n');
}

function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

const kTimedOut = Symbol('timed out');

// Resolves with what `promise` resolves with, or with kTimedOut after `ms`.
function within(promise, ms) {
  let timer = null;
  const bound = new Promise((resolve) => { timer = setTimeout(() => resolve(kTimedOut), ms); });
  return Promise.race([promise, bound]).finally(() => clearTimeout(timer));
}

// The page whose errors end any wait at once (none before the browser runs).
let watchedPage = null;

function watchPage(page) {
  watchedPage = page;
}

// Resolves with what `probe` returns once it is truthy; polls until `timeoutMs`.
async function waitUntil(what, probe, timeoutMs = kStepTimeoutMs) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    if (watchedPage) watchedPage.checkNoErrors(`while waiting for ${what}`);
    const value = await probe();
    if (value) return value;
    if (Date.now() > end) fail(`timed out waiting for ${what}`);
    await sleep(50);
  }
}

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const port = server.address().port;
      server.close(() => resolve(port));
    });
  });
}

// The program under test, its stderr gathered, its input fed with silence in
// about real time so that blocks run (and take changes) while the browser works.
class Program {
  constructor(child) {
    this.child = child;
    this.stderr = '';
    this.exit = null;
    this.exited = new Promise((resolve) => {
      child.once('exit', (code, signal) => {
        this.exit = { code, signal };
        resolve(this.exit);
      });
    });
    child.stderr.setEncoding('utf8');
    child.stderr.on('data', (text) => { this.stderr += text; });
    // A program that ends early closes the pipe: later writes fail, which the
    // exit check reports.
    child.stdin.on('error', () => {});
    // A block is written only once the one before has gone into the pipe: a
    // program slowed by a busy machine is never left a backlog to work off
    // before it can see its input end.
    const silence = Buffer.alloc(8192);  // 2,048 stereo 16-bit frames
    this.feeder = setInterval(() => {
      if (this.exit === null && child.stdin.writable && child.stdin.writableLength === 0) child.stdin.write(silence);
    }, 45);
  }

  static start(settingsPath) {
    const child = childProcess.spawn(orvalisPath, ['-', '-', '-s', settingsPath],
                                     { stdio: ['pipe', 'ignore', 'pipe'] });
    return new Program(child);
  }

  closeInput() {
    clearInterval(this.feeder);
    this.child.stdin.end();
  }

  kill() {
    clearInterval(this.feeder);
    if (this.exit === null) {
      try { this.child.kill('SIGKILL'); } catch (e) { /* already gone */ }
    }
  }
}

// Starts the program with its web interface on a free loopback port and
// returns the origin it serves. A port free a moment ago may be taken by the
// time the program binds it: a few tries with another one.
async function startServingProgram(state) {
  for (let attempt = 0; attempt < 3; ++attempt) {
    const port = await freePort();
    const settingsPath = path.join(state.dir, 'live.orv');
    fs.writeFileSync(settingsPath, `[Orvalis Configuration]\nEnable web interface=1\nPort=${port}\n`);
    state.program = Program.start(settingsPath);
    const program = state.program;
    const said = await waitUntil('the program to start its web interface', () => {
      if (program.stderr.includes(`Web interface on http://127.0.0.1:${port}/`)) return 'serving';
      if (program.stderr.includes('cannot listen')) return 'port taken';
      if (program.exit !== null) return 'ended';
      return null;
    });
    if (said === 'serving') return `http://127.0.0.1:${port}`;
    if (said === 'ended') {
      fail(`the program ended before serving (${JSON.stringify(program.exit)}):\n${program.stderr}`);
    }
    program.closeInput();
    if (await within(program.exited, kStepTimeoutMs) === kTimedOut) {
      fail(`the program that could not listen did not end after its input closed:\n${program.stderr}`);
    }
    state.program = null;
  }
  fail('no free port for the web interface after three tries');
  return null;
}

// The end of the input ends the run, with status 0.
async function endProgram(state) {
  const program = state.program;
  const start = Date.now();
  program.closeInput();
  const ended = await within(program.exited, kStepTimeoutMs);
  if (ended === kTimedOut) fail(`the program did not end within ${kStepTimeoutMs / 60000} minutes of its input closing`);
  if (ended.code !== 0) fail(`the program ended with ${JSON.stringify(ended)}:\n${program.stderr}`);
  state.program = null;
  log(`program ended with status 0 ${((Date.now() - start) / 1000).toFixed(1)} s after its input closed`);
}

// A DevTools protocol client over chromium's debugging pipe: messages are JSON
// texts, each ended by a zero byte; the browser reads its fd 3, writes its fd 4.
class DevTools {
  constructor(toBrowser, fromBrowser) {
    this.toBrowser = toBrowser;
    this.nextId = 1;
    this.pending = new Map();
    this.listeners = new Set();
    // The rejections of the event waits, so that a browser gone ends them too.
    this.eventWaits = new Set();
    this.closed = false;
    let buffered = Buffer.alloc(0);
    fromBrowser.on('data', (chunk) => {
      buffered = Buffer.concat([buffered, chunk]);
      for (let end = buffered.indexOf(0); end >= 0; end = buffered.indexOf(0)) {
        const message = JSON.parse(buffered.subarray(0, end).toString('utf8'));
        buffered = buffered.subarray(end + 1);
        this.dispatch(message);
      }
    });
    fromBrowser.on('close', () => {
      this.closed = true;
      for (const { reject, method } of this.pending.values()) reject(new TestFailure(`browser gone during ${method}`));
      this.pending.clear();
      for (const reject of this.eventWaits) reject();
      this.eventWaits.clear();
    });
    toBrowser.on('error', () => {});
  }

  dispatch(message) {
    if (message.id !== undefined) {
      const call = this.pending.get(message.id);
      if (call === undefined) return;
      this.pending.delete(message.id);
      if (message.error) call.reject(new TestFailure(`${call.method}: ${JSON.stringify(message.error)}`));
      else call.resolve(message.result);
      return;
    }
    for (const listener of this.listeners) listener(message);
  }

  send(method, params = {}, sessionId = undefined) {
    if (this.closed) return Promise.reject(new TestFailure(`browser gone before ${method}`));
    const id = this.nextId++;
    const message = { id, method, params };
    if (sessionId !== undefined) message.sessionId = sessionId;
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        this.pending.delete(id);
        reject(new TestFailure(`no answer to ${method}`));
      }, kStepTimeoutMs);
      this.pending.set(id, {
        method,
        resolve: (result) => { clearTimeout(timer); resolve(result); },
        reject: (error) => { clearTimeout(timer); reject(error); },
      });
      this.toBrowser.write(JSON.stringify(message) + '\0');
    });
  }

  // Resolves with the first event of `method` that `accept` takes.
  waitForEvent(method, accept = () => true) {
    return new Promise((resolve, reject) => {
      if (this.closed) {
        reject(new TestFailure(`browser gone before ${method}`));
        return;
      }
      const end = (settle, value) => {
        this.listeners.delete(listener);
        this.eventWaits.delete(gone);
        clearTimeout(timer);
        settle(value);
      };
      const listener = (message) => {
        if (message.method === method && accept(message.params)) end(resolve, message.params);
      };
      const gone = () => end(reject, new TestFailure(`browser gone while waiting for ${method}`));
      const timer = setTimeout(() => end(reject, new TestFailure(`timed out waiting for ${method}`)), kStepTimeoutMs);
      this.listeners.add(listener);
      this.eventWaits.add(gone);
    });
  }
}

// Chromium in a process group of its own, so that what it starts goes with it.
class Browser {
  constructor(profileDir) {
    const args = ['--headless', '--no-sandbox', '--disable-gpu', '--disable-dev-shm-usage',
                  '--remote-debugging-pipe', `--user-data-dir=${profileDir}`, '--no-first-run',
                  '--no-default-browser-check', '--disable-extensions', '--disable-background-networking',
                  '--disable-component-update', '--disable-sync', '--disable-breakpad', '--mute-audio',
                  '--window-size=1280,900', 'about:blank'];
    this.child = childProcess.spawn(chromiumPath, args,
                                    { stdio: ['ignore', 'ignore', 'pipe', 'pipe', 'pipe'], detached: true });
    this.stderr = '';
    this.child.stderr.setEncoding('utf8');
    this.child.stderr.on('data', (text) => { this.stderr += text; });
    this.exited = new Promise((resolve) => this.child.once('exit', resolve));
    this.gone = false;
    this.exited.then(() => { this.gone = true; });
    this.devtools = new DevTools(this.child.stdio[3], this.child.stdio[4]);
  }

  killGroup() {
    try { process.kill(-this.child.pid, 'SIGKILL'); } catch (e) { /* none left */ }
  }

  // Asks the browser to close and waits for its exit (it may go before it
  // answers, or hang without answering).
  async close() {
    this.devtools.send('Browser.close').catch(() => {});
    const ended = await within(this.exited, kStepTimeoutMs);
    // Helpers of the browser that outlive it in its group go too.
    this.killGroup();
    if (ended === kTimedOut) fail(`the browser did not end within ${kStepTimeoutMs / 60000} minutes of being closed`);
  }
}

// One page target with everything that counts as a page error gathered: a
// script error, an error logged by the page or the browser (a refused frame,
// a failed resource, a site icon it could not get), a dialog, an HTTP error.
class Page {
  constructor(devtools, sessionId, origin) {
    this.devtools = devtools;
    this.sessionId = sessionId;
    this.origin = origin;
    this.errors = [];
    this.posts = [];  // { url, status, body } of every command the pages posted
    // The ids of the commands posted whose answers are not in `posts` yet.
    this.postsOpen = new Set();
    // { url, method, status, failed } of every request, by its id, in the
    // order the requests were made.
    const requests = new Map();
    this.requests = requests;
    // The id of the page's own script context of every frame, by the frame's id.
    this.contexts = new Map();
    devtools.listeners.add((message) => {
      if (message.sessionId !== sessionId) return;
      const p = message.params;
      switch (message.method) {
        case 'Runtime.exceptionThrown': {
          const d = p.exceptionDetails;
          const what = (d.exception && d.exception.description) || d.text;
          this.errors.push(`script error at ${d.url || '?'}:${d.lineNumber + 1}: ${what}`);
          break;
        }
        case 'Runtime.consoleAPICalled':
          if (p.type === 'error' || p.type === 'assert') {
            this.errors.push(`console ${p.type}: ${p.args.map((a) => a.value || a.description).join(' ')}`);
          }
          break;
        case 'Log.entryAdded':
          if (p.entry.level === 'error') this.errors.push(`logged error: ${p.entry.text} (${p.entry.url || ''})`);
          break;
        case 'Page.javascriptDialogOpening':
          this.errors.push(`dialog (${p.type}): ${p.message}`);
          devtools.send('Page.handleJavaScriptDialog', { accept: true }, sessionId).catch(() => {});
          break;
        case 'Network.requestWillBeSent':
          requests.set(p.requestId, { url: p.request.url, method: p.request.method });
          if (p.request.method === 'POST') this.postsOpen.add(p.requestId);
          break;
        case 'Network.responseReceived': {
          const request = requests.get(p.requestId);
          if (request) request.status = p.response.status;
          if (p.response.status >= 400) this.errors.push(`HTTP ${p.response.status} for ${p.response.url}`);
          break;
        }
        case 'Network.loadingFinished': {
          const request = requests.get(p.requestId);
          if (request && request.method === 'POST') {
            const answered = (body) => {
              this.posts.push({ url: request.url, status: request.status, body });
              this.postsOpen.delete(p.requestId);
            };
            devtools.send('Network.getResponseBody', { requestId: p.requestId }, sessionId)
              .then((r) => answered(r.body), () => answered(null));
          }
          break;
        }
        case 'Network.loadingFailed': {
          const request = requests.get(p.requestId);
          if (request) request.failed = p.errorText;
          this.postsOpen.delete(p.requestId);
          if (!p.canceled) this.errors.push(`loading failed (${p.errorText}): ${request ? request.url : p.requestId}`);
          break;
        }
        case 'Runtime.executionContextCreated': {
          const aux = p.context.auxData;
          if (aux && aux.isDefault) this.contexts.set(aux.frameId, p.context.id);
          break;
        }
        case 'Runtime.executionContextDestroyed':
          for (const [frameId, id] of this.contexts) {
            if (id === p.executionContextId) this.contexts.delete(frameId);
          }
          break;
        case 'Runtime.executionContextsCleared':
          this.contexts.clear();
          break;
        default:
          break;
      }
    });
  }

  static async open(devtools, origin) {
    // Asked to report its targets, the browser names each one it has and each
    // one it makes later: its first page may come a while after its pipe.
    const [target] = await Promise.all([
      devtools.waitForEvent('Target.targetCreated', (p) => p.targetInfo.type === 'page'),
      devtools.send('Target.setDiscoverTargets', { discover: true }),
    ]);
    const { targetId } = target.targetInfo;
    const { sessionId } = await devtools.send('Target.attachToTarget', { targetId, flatten: true });
    const page = new Page(devtools, sessionId, origin);
    for (const domain of ['Page', 'Runtime', 'Log', 'Network']) await page.send(`${domain}.enable`);
    return page;
  }

  send(method, params = {}) {
    return this.devtools.send(method, params, this.sessionId);
  }

  // Evaluates `expression` in the top-level document (the frameset's frames
  // come from the same server, so it reaches into them), or in the document
  // of the frame `frameId`, and returns its value (a promise's, once settled).
  async evaluate(expression, frameId = undefined) {
    const params = { expression, returnByValue: true, awaitPromise: true };
    if (frameId !== undefined) {
      if (!this.contexts.has(frameId)) fail(`no script context in the frame ${frameId} to evaluate ${expression}`);
      params.contextId = this.contexts.get(frameId);
    }
    const result = await this.send('Runtime.evaluate', params);
    if (result.exceptionDetails) {
      fail(`evaluating ${expression}: ${JSON.stringify(result.exceptionDetails.exception || result.exceptionDetails)}`);
    }
    return result.result.value;
  }

  async navigate(url) {
    const [, result] = await Promise.all([this.devtools.waitForEvent('Page.loadEventFired', () => true),
                                          this.send('Page.navigate', { url }).then((r) => {
                                            if (r.errorText) fail(`navigating to ${url}: ${r.errorText}`);
                                            return r;
                                          })]);
    return result;
  }

  // Resolves once the browser has painted a frame begun after every change
  // made to the page so far.
  async painted() {
    await this.evaluate('new Promise(function(done) { requestAnimationFrame(function() { ' +
                        'requestAnimationFrame(function() { done(true); }); }); })');
  }

  // Whether every command posted so far has its answer in `posts`.
  postsAnswered() {
    return this.postsOpen.size === 0;
  }

  // A real mouse click at a point of the top-level viewport: the browser
  // finds the element under the pointer itself, as for a user's click.
  async click(x, y) {
    for (const type of ['mouseMoved', 'mousePressed', 'mouseReleased']) {
      await this.send('Input.dispatchMouseEvent', { type, x, y, button: type === 'mouseMoved' ? 'none' : 'left',
                                                     buttons: type === 'mousePressed' ? 1 : 0, clickCount: 1 });
    }
  }

  // Waits until frame `name` shows `pathname`, wholly loaded.
  async frameLoaded(name, pathname) {
    await waitUntil(`frame ${name} to show ${pathname}`, () => this.evaluate(
      `(function() { var f = window.frames['${name}']; return !!f && f.location.pathname === '${pathname}'
          && f.document.readyState === 'complete'; })()`));
  }

  checkNoErrors(when) {
    if (this.errors.length > 0) fail(`page errors ${when}:\n  ${this.errors.join('\n  ')}`);
  }
}

// Runs `runTest(state)` with the program's and the browser's paths checked, a
// watchdog over the whole test, and everything it started ended afterwards.
// `state` holds what runTest starts: dir (a temporary directory, made here),
// program, browser, page and `cleanups` (functions run at the end).
//
// `longestWorkMs` is the most the test's own steps take on a busy machine.
// The watchdog allows that, one step running to its bound and the browser
// taking its bound to close after it, so that a hung step is named by its own
// wait; the watchdog catches what no wait covers. The test's TIMEOUT in CTest
// lies above wholeTestTimeoutMs(longestWorkMs).
function wholeTestTimeoutMs(longestWorkMs) {
  return longestWorkMs + 2 * kStepTimeoutMs;
}

async function runBrowserTest(runTest, longestWorkMs) {
  if (!fs.existsSync(chromiumPath)) {
    log(`SKIPPED: ${chromiumPath} is not installed (Debian package "chromium"): the pages are not run in a browser`);
    return kSkipped;
  }
  const state = { dir: null, program: null, browser: null, page: null, cleanups: [] };
  const watchdog = setTimeout(() => {
    log('FAILED: the test ran out of time');
    if (state.browser) state.browser.killGroup();
    if (state.program) state.program.kill();
    process.exit(1);
  }, wholeTestTimeoutMs(longestWorkMs));
  let status = 0;
  try {
    if (!orvalisPath || !fs.existsSync(orvalisPath)) fail(`no program to test: ${orvalisPath}`);
    state.dir = fs.mkdtempSync(path.join(os.tmpdir(), 'orvalis-browser-'));
    await runTest(state);
    log('PASSED');
  } catch (error) {
    status = 1;
    log(`FAILED: ${error instanceof TestFailure ? error.message : error.stack}`);
    if (state.program) log(`program's messages:\n${state.program.stderr}`);
    if (state.browser) log(`browser's messages (end):\n${state.browser.stderr.slice(-3000)}`);
  } finally {
    if (state.browser) {
      // Closed in order first, so that the browser collects its own helpers.
      try { await state.browser.close(); } catch (e) { /* killed below */ }
      state.browser.killGroup();
      await within(state.browser.exited, kStepTimeoutMs);
    }
    if (state.program) {
      state.program.kill();
      await within(state.program.exited, kStepTimeoutMs);
    }
    for (const cleanup of state.cleanups) {
      try { await cleanup(); } catch (e) { /* best effort */ }
    }
    if (state.dir) fs.rmSync(state.dir, { recursive: true, force: true });
    clearTimeout(watchdog);
  }
  return status;
}

// Starts the program and the browser and opens the browser's page, watched.
async function startProgramAndBrowser(state) {
  const origin = await startServingProgram(state);
  log(`program serving on ${origin}`);
  state.browser = new Browser(path.join(state.dir, 'profile'));
  state.page = await Page.open(state.browser.devtools, origin);
  watchPage(state.page);
  return origin;
}

// Closes the browser, then ends the program by closing its input.
async function closeBrowserAndProgram(state) {
  watchPage(null);
  await state.browser.close();
  state.browser = null;
  await endProgram(state);
}

module.exports = {
  TestFailure, fail, log, waitUntil, watchPage, runBrowserTest, startProgramAndBrowser,
  closeBrowserAndProgram, kStepTimeoutMs,
};
