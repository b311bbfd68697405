'use strict';
// Drives Debian's Chromium, headless, through chromedriver (plain WebDriver
// over HTTP), with a profile folder of its own that outlives a restart: the
// browser a learner opens the web build in, its storage and offline worker
// kept between starts.
//
//   const browser = await startBrowser();            // fresh profile
//   await browser.navigate(site.origin + '/');
//   await browser.restart();                         // same profile, new browser
//   await browser.quit();                            // and the profile is removed
//
// Every page the browser opens carries a small probe (installed before the
// page's own scripts) that records what the page asks of its sound output:
// media elements started and Web Audio buffers decoded and started
// (soundEvents()).
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { freePort, scriptOf, WebDriverError, KEYS, descendants, isAlive } = require('../../e2e/lib/app');
const { waitFor } = require('../../support/wait');

const CHROMIUM = process.env.FALAVIA_CHROMIUM || '/usr/bin/chromium';
const DRIVER = process.env.FALAVIA_CHROMEDRIVER || 'chromedriver';
const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Runs in every document before its scripts; results in window.__soundEvents.
const SOUND_PROBE = `(() => {
  const events = [];
  Object.defineProperty(window, '__soundEvents', { value: events });
  const note = (e) => events.push(Object.assign({ at: Date.now() }, e));
  const play = HTMLMediaElement.prototype.play;
  HTMLMediaElement.prototype.play = function () {
    const src = this.currentSrc || this.src;
    const started = play.apply(this, arguments);
    Promise.resolve(started).then(() => note({ kind: 'element', ok: true, src }),
      (err) => note({ kind: 'element', ok: false, src, error: String(err && err.name) }));
    return started;
  };
  if (window.BaseAudioContext) {
    const decode = BaseAudioContext.prototype.decodeAudioData;
    BaseAudioContext.prototype.decodeAudioData = function (data) {
      const bytes = data ? data.byteLength : 0;
      const done = decode.apply(this, arguments);
      Promise.resolve(done).then((b) => note({ kind: 'decode', ok: true, bytes, duration: b && b.duration }),
        (err) => note({ kind: 'decode', ok: false, bytes, error: String(err && err.name) }));
      return done;
    };
    const start = AudioBufferSourceNode.prototype.start;
    AudioBufferSourceNode.prototype.start = function () {
      note({ kind: 'buffer', ok: !!this.buffer, duration: this.buffer && this.buffer.duration });
      return start.apply(this, arguments);
    };
  }
})();`;

// Chromium's processes of one profile (its command lines name the folder):
// what a browser the driver could not close leaves behind.
function processesOfProfile(profile) {
  const needle = `--user-data-dir=${profile}\0`;
  const out = [];
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (`${fs.readFileSync(`/proc/${entry}/cmdline`, 'latin1')}`.includes(needle)) out.push(Number(entry));
    } catch { /* gone or not ours */ }
  }
  return out;
}

class Browser {
  constructor(profile) {
    this.profile = profile;
    this._log = [];
  }

  async _startDriver() {
    this.port = await freePort();
    this.driver = spawn(DRIVER, [`--port=${this.port}`], { stdio: ['ignore', 'pipe', 'pipe'] });
    const keep = (chunk) => this._log.push(chunk.toString());
    this.driver.stdout.on('data', keep);
    this.driver.stderr.on('data', keep);
    this._driverExit = new Promise((r) => this.driver.once('exit', r));
    await waitFor(async () => (await this._request('GET', '/status')).ready, {
      timeout: 10000, interval: 100, message: 'chromedriver to start',
    });
  }

  async _request(method, route, body) {
    const res = await fetch(`http://127.0.0.1:${this.port}${route}`, {
      method,
      headers: body === undefined ? {} : { 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const json = await res.json();
    if (!res.ok) throw new WebDriverError(res.status, json.value);
    return json.value;
  }

  _session(method, route, body) {
    return this._request(method, `/session/${this.sessionId}${route}`, body);
  }

  async _startSession() {
    const value = await this._request('POST', '/session', {
      capabilities: {
        alwaysMatch: {
          browserName: 'chrome',
          timeouts: { script: 20000, pageLoad: 20000, implicit: 0 },
          'goog:loggingPrefs': { browser: 'ALL' },
          'goog:chromeOptions': {
            binary: CHROMIUM,
            args: [
              '--headless=new', `--user-data-dir=${this.profile}`, '--window-size=1280,900',
              '--no-first-run', '--no-default-browser-check', '--disable-gpu', '--disable-dev-shm-usage',
              // Root in a container has no sandbox to give.
              ...(process.getuid && process.getuid() === 0 ? ['--no-sandbox'] : []),
              // A recording plays when the page asks, as after a learner's click.
              '--autoplay-policy=no-user-gesture-required',
              // A microphone that sends a test tone, granted without a prompt.
              '--use-fake-device-for-media-stream', '--use-fake-ui-for-media-stream',
              // Nothing but the site on loopback.
              '--disable-background-networking', '--disable-component-update', '--disable-sync',
              '--disable-features=Translate,OptimizationHints,MediaRouter',
            ],
          },
        },
      },
    });
    this.sessionId = value.sessionId;
    await this.cdp('Page.addScriptToEvaluateOnNewDocument', { source: SOUND_PROBE });
  }

  // --- page --------------------------------------------------------------
  navigate(url) { return this._session('POST', '/url', { url }); }
  url() { return this._session('GET', '/url'); }
  refresh() { return this._session('POST', '/refresh', {}); }

  async find(css) {
    const value = await this._session('POST', '/element', { using: 'css selector', value: css });
    return value[ELEMENT];
  }
  async findAll(css) {
    const values = await this._session('POST', '/elements', { using: 'css selector', value: css });
    return values.map((v) => v[ELEMENT]);
  }
  async text(css) { return this._session('GET', `/element/${await this.find(css)}/text`); }
  async click(css) { return this._session('POST', `/element/${await this.find(css)}/click`, {}); }
  async sendKeys(css, text) {
    return this._session('POST', `/element/${await this.find(css)}/value`, { text });
  }
  async keys(...names) {
    const actions = [];
    for (const name of names) {
      const value = KEYS[name] || name;
      actions.push({ type: 'keyDown', value }, { type: 'keyUp', value });
    }
    await this._session('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions }] });
    await this._session('DELETE', '/actions');
  }

  // Runs `fn(...args)` in the page and returns its (JSON) result.
  exec(fn, ...args) { return this._session('POST', '/execute/sync', { script: scriptOf(fn), args }); }

  // Runs `fn(...args)` in the page and waits for the promise it returns.
  async execAsync(fn, ...args) {
    const script = `const done = arguments[arguments.length - 1];
      Promise.resolve().then(() => (${fn}).apply(null, Array.prototype.slice.call(arguments, 0, -1)))
        .then((v) => done({ ok: v === undefined ? null : v }),
              (e) => done({ err: (e instanceof Error) ? String(e.message) : e }));`;
    const r = await this._session('POST', '/execute/async', { script, args });
    if ('err' in r) throw new Error(`page rejected: ${JSON.stringify(r.err)}`);
    return r.ok;
  }

  // A DevTools protocol command on the current page.
  cdp(cmd, params = {}) { return this._session('POST', '/goog/cdp/execute', { cmd, params }); }

  waitFor(condition, { timeout = 15000, interval = 100, message = 'condition' } = {}) {
    return waitFor(condition, { timeout, interval, message });
  }

  // What the page's sound probe recorded since it loaded.
  soundEvents() { return this.exec(() => window.__soundEvents || []); }

  // Waits until a sound started after the first `since` probe events (a media
  // element's play() resolved, or a decoded buffer started) and returns it.
  soundSince(since, message = 'a sound to play') {
    return this.waitFor(async () => (await this.soundEvents()).slice(since)
      .find((e) => e.ok && (e.kind === 'element' || e.kind === 'buffer')), { message });
  }

  // The console's entries since the last call: { level, message }.
  async consoleEntries() {
    const entries = await this._session('POST', '/se/log', { type: 'browser' });
    return entries.map((e) => ({ level: e.level, message: e.message }));
  }

  // Waits until the offline worker of the page's origin is active and
  // returns the names of the caches it made.
  async offlineReady() {
    await this.waitFor(() => this.execAsync(async () => {
      const reg = await navigator.serviceWorker.getRegistration();
      return !!(reg && reg.active && reg.active.state === 'activated');
    }), { timeout: 60000, message: 'the offline worker to be active' });
    return this.execAsync(() => caches.keys());
  }

  async screenshot(file) {
    fs.mkdirSync(path.dirname(file), { recursive: true });
    fs.writeFileSync(file, Buffer.from(await this._session('GET', '/screenshot'), 'base64'));
    return file;
  }

  output() { return this._log.join(''); }

  // --- lifetime ----------------------------------------------------------
  async _stop() {
    if (this.sessionId) {
      const id = this.sessionId;
      this.sessionId = null;
      await Promise.race([this._request('DELETE', `/session/${id}`).catch(() => {}), sleep(10000)]);
    }
    if (this.driver && this.driver.exitCode === null) {
      this.driver.kill('SIGTERM');
      await Promise.race([this._driverExit, sleep(3000)]);
    }
    const left = processesOfProfile(this.profile).flatMap((pid) => [...descendants(pid), pid]);
    for (const pid of left) {
      try { process.kill(pid, 'SIGKILL'); } catch { /* gone already */ }
    }
    const end = Date.now() + 3000;
    while (left.some(isAlive) && Date.now() < end) await sleep(50);
  }

  // Closes the browser and opens it again on the same profile: the learner's
  // next start.
  async restart() {
    await this._stop();
    await this._startDriver();
    await this._startSession();
  }

  async quit({ keepProfile = false } = {}) {
    await this._stop();
    if (!keepProfile) fs.rmSync(this.profile, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
  }
}

// Opens Chromium on `profile` (a fresh temporary one when not given).
async function startBrowser({ profile } = {}) {
  const browser = new Browser(profile || fs.mkdtempSync(path.join(os.tmpdir(), 'falavia-web-')));
  try {
    await browser._startDriver();
    await browser._startSession();
  } catch (e) {
    await browser.quit();
    e.message += `\n--- chromedriver output ---\n${browser.output()}`;
    throw e;
  }
  return browser;
}

// What a failed journey leaves in the test output.
async function reportFailure(browser, name) {
  const shot = path.join(os.tmpdir(), 'falavia-web-failures', `${name.replace(/[^a-z0-9]+/gi, '-')}-${Date.now()}.png`);
  const saved = await browser.screenshot(shot).catch((err) => `(no screenshot: ${err.message})`);
  const log = await browser.consoleEntries().catch(() => []);
  process.stderr.write(`\n[web] "${name}" failed\n[web] screenshot: ${saved}\n[web] console:\n`
    + log.map((e) => `  ${e.level} ${e.message}`).join('\n') + `\n[web] driver:\n${browser.output()}\n`);
}

module.exports = { startBrowser, reportFailure };
