'use strict';
// Drives the real Falavia window through WebKitWebDriver (plain WebDriver
// over HTTP). Each app gets its own driver process and a fresh temporary
// home with its own XDG data and cache folders.
const { spawn, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const { waitFor } = require('../../support/wait');

const ROOT = path.resolve(__dirname, '..', '..', '..');
const BINARY = process.env.FALAVIA_BIN || path.join(ROOT, 'build', 'host', 'falavia');
const DRIVER = process.env.FALAVIA_WEBDRIVER || 'WebKitWebDriver';
const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';
const ORIGIN = 'falavia://localhost';

const KEYS = {
  Enter: '\uE007', Escape: '\uE00C', Tab: '\uE004', Backspace: '\uE003', Delete: '\uE017',
  Space: ' ', ArrowLeft: '\uE012', ArrowUp: '\uE013', ArrowRight: '\uE014', ArrowDown: '\uE015',
  Shift: '\uE008', Control: '\uE009', Alt: '\uE00A',
};

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const withTimeout = (promise, ms, what) => Promise.race([
  promise,
  sleep(ms).then(() => { throw new Error(`${what} took longer than ${ms} ms`); }),
]);

// The processes started by `pid`, deepest first (the app is the driver's child).
function descendants(pid) {
  const children = new Map();
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(entry));
    } catch { /* gone already */ }
  }
  const out = [];
  const walk = (p) => { for (const c of children.get(p) || []) { walk(c); out.push(c); } };
  walk(pid);
  return out;
}

// Running, not a zombie waiting to be reaped.
function isAlive(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat[stat.lastIndexOf(')') + 2] !== 'Z';
  } catch {
    return false;
  }
}

// Processes whose environment names `dataHome` as XDG_DATA_HOME: everything
// an app of this harness started, however it was reparented.
function processesOf(dataHome) {
  const needle = `XDG_DATA_HOME=${dataHome}\0`;
  const out = [];
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry) || Number(entry) === process.pid) continue;
    try {
      if (`${fs.readFileSync(`/proc/${entry}/environ`, 'latin1')}\0`.includes(needle) && isAlive(Number(entry))) {
        out.push(Number(entry));
      }
    } catch { /* gone or not ours */ }
  }
  return out;
}

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.unref();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// Wraps a function (or a script body) so WebDriver can run it with arguments.
function scriptOf(fn) {
  return typeof fn === 'function' ? `return (${fn}).apply(null, arguments);` : fn;
}

class WebDriverError extends Error {
  constructor(status, value) {
    super(`WebDriver ${status}: ${value && value.error}: ${value && value.message}`);
    this.value = value;
  }
}

class App {
  // envOverrides: variables to set (a value) or leave out (null) for this app.
  constructor(home, envOverrides = {}) {
    this.envOverrides = envOverrides;
    this.home = home;                                    // temporary root of this app
    this.dataHome = path.join(home, 'data');             // XDG_DATA_HOME
    this.dataDir = path.join(this.dataHome, 'com.falavia.desktop');
    this.cacheHome = path.join(home, 'cache');
    this.origin = ORIGIN;
    this._log = [];
  }

  env() {
    const env = {
      ...process.env,
      HOME: path.join(this.home, 'home'),
      XDG_DATA_HOME: this.dataHome,
      XDG_CACHE_HOME: this.cacheHome,
      XDG_CONFIG_HOME: path.join(this.home, 'config'),
      WEBKIT_DISABLE_COMPOSITING_MODE: '1',
      NO_AT_BRIDGE: '1',
      // The app's start-up update check names the vendor's host; a dead proxy
      // on loopback keeps every test's traffic on this machine.
      http_proxy: 'http://127.0.0.1:9',
      https_proxy: 'http://127.0.0.1:9',
      no_proxy: '127.0.0.1,localhost',
    };
    for (const [name, value] of Object.entries(this.envOverrides)) {
      if (value === null) delete env[name];
      else env[name] = value;
    }
    return env;
  }

  async _startDriver() {
    this.port = await freePort();
    this.driver = spawn(DRIVER, [`--port=${this.port}`, '--host=127.0.0.1'], {
      env: this.env(),
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    const keep = (chunk) => this._log.push(chunk.toString());
    this.driver.stdout.on('data', keep);
    this.driver.stderr.on('data', keep);
    this._driverExit = new Promise((r) => this.driver.once('exit', r));
    for (let i = 0; i < 100; i++) {
      try {
        const status = await this._request('GET', '/status');
        if (status && status.ready !== false) return;
      } catch { /* not listening yet */ }
      await sleep(100);
    }
    throw new Error('WebKitWebDriver did not start');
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
          browserName: 'Falavia',
          timeouts: { script: 20000, pageLoad: 20000, implicit: 0 },
          'webkitgtk:browserOptions': { binary: BINARY, args: ['--automation'] },
        },
      },
    });
    this.sessionId = value.sessionId;
    await this.waitFor(() => this.exec(() => document.readyState === 'complete'));
  }

  // --- page --------------------------------------------------------------
  url() { return this._session('GET', '/url'); }
  windowRect() { return this._session('GET', '/window/rect'); }
  title() { return this._session('GET', '/title'); }
  navigate(url) { return this._session('POST', '/url', { url: url.includes(':') ? url : ORIGIN + url }); }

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
  // Key presses to the focused element: names from KEYS or single characters.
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

  // Runs `fn(...args)` in the page and waits for the promise it returns; a
  // rejection becomes an Error here whose `value` is the rejection value.
  async execAsync(fn, ...args) {
    const body = typeof fn === 'function' ? `(${fn})` : `(async function () { ${fn} })`;
    const script = `const done = arguments[arguments.length - 1];
      Promise.resolve().then(() => ${body}.apply(null, Array.prototype.slice.call(arguments, 0, -1)))
        .then((v) => done({ ok: v === undefined ? null : v }),
              (e) => done({ err: (e instanceof Error) ? String(e.message) : e }));`;
    const r = await this._session('POST', '/execute/async', { script, args });
    if ('err' in r) {
      const error = new Error(`page rejected: ${JSON.stringify(r.err)}`);
      error.value = r.err;
      throw error;
    }
    return r.ok;
  }

  // One bridge call: {ok: result} or {err: rejection value}.
  invoke(name, args) {
    return this._session('POST', '/execute/async', {
      script: `const done = arguments[2];
        window.falavia.invoke(arguments[0], arguments[1] === null ? undefined : arguments[1])
          .then((v) => done({ ok: v }), (e) => done({ err: e }));`,
      args: [name, args === undefined ? null : args],
    });
  }

  // The shared wait, paced for a real window: a WebDriver round trip per try.
  waitFor(condition, { timeout = 10000, interval = 100, message = 'condition' } = {}) {
    return waitFor(condition, { timeout, interval, message });
  }

  // The view through WebDriver; if that does not answer (it never does with
  // compositing disabled, as the tests run), the whole virtual screen
  // through ImageMagick's import.
  async screenshot(file) {
    fs.mkdirSync(path.dirname(file), { recursive: true });
    try {
      const png = await withTimeout(this._session('GET', '/screenshot'), 3000, 'WebDriver screenshot');
      fs.writeFileSync(file, Buffer.from(png, 'base64'));
    } catch {
      execFileSync('import', ['-window', 'root', file], { timeout: 10000 });
    }
    return file;
  }

  // The page's console and the host's standard error, as captured so far.
  output() { return this._log.join(''); }

  readDataFile(name) { return fs.readFileSync(path.join(this.dataDir, name), 'utf8'); }
  writeDataFile(name, text) {
    fs.mkdirSync(this.dataDir, { recursive: true });
    fs.writeFileSync(path.join(this.dataDir, name), text);
  }

  // --- lifetime ----------------------------------------------------------
  async _endSession() {
    if (!this.sessionId) return;
    const id = this.sessionId;
    this.sessionId = null;
    await withTimeout(this._request('DELETE', `/session/${id}`), 10000, 'ending the session')
      .catch(() => {});
  }

  // Quits the app and starts it again on the same data folders.
  async restart() {
    await this._endSession();
    await this._startSession();
  }

  // The app's own process (the driver's child named after the executable),
  // or null when it is not running.
  hostPid() {
    const name = path.basename(BINARY).slice(0, 15);
    if (!this.driver || this.driver.exitCode !== null) return null;
    for (const pid of descendants(this.driver.pid)) {
      try {
        if (fs.readFileSync(`/proc/${pid}/comm`, 'utf8').trim() === name) return pid;
      } catch { /* gone already */ }
    }
    return null;
  }

  // The app's process and every other process the driver has started (the
  // app's web helpers), as a list to give to kill() later: once the app is
  // gone its helpers no longer descend from the driver.
  processes() {
    const pid = this.hostPid();
    const helpers = this.driver ? descendants(this.driver.pid).filter((p) => p !== pid) : [];
    return { pid, helpers };
  }

  // Ends the app as a crash would: SIGKILL to the app's process alone (when
  // `processes.pid` is not gone already), no goodbye to WebDriver. Then waits
  // up to `grace` ms for the processes the app had started to end by
  // themselves, kills whatever is left of them and the driver, and returns the
  // pids that outlived the app by more than `grace`.
  async kill({ grace = 3000, processes = this.processes() } = {}) {
    const { pid, helpers } = processes;
    if (pid) {
      try { process.kill(pid, 'SIGKILL'); } catch { /* gone already */ }
    }
    this.sessionId = null;
    const end = Date.now() + grace;
    while (helpers.some(isAlive) && Date.now() < end) await sleep(50);
    const leaked = helpers.filter(isAlive);
    for (const p of leaked) {
      try { process.kill(p, 'SIGKILL'); } catch { /* gone already */ }
    }
    if (this.driver && this.driver.exitCode === null) {
      this.driver.kill('SIGKILL');
      await Promise.race([this._driverExit, sleep(3000)]);
    }
    return leaked;
  }

  async quit({ keepHome = false } = {}) {
    await this._endSession();
    if (this.driver && this.driver.exitCode === null) {
      // An app the driver could not close must not outlive the test.
      for (const pid of descendants(this.driver.pid)) {
        try { process.kill(pid, 'SIGKILL'); } catch { /* already gone */ }
      }
      this.driver.kill('SIGTERM');
      await Promise.race([this._driverExit, sleep(3000)]);
    }
    // The web process may still be finishing its cache writes.
    if (!keepHome) fs.rmSync(this.home, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
  }
}

// Starts the app; `home` reuses an existing temporary root (for example one
// prepared with data files), otherwise a fresh one is made; `env` sets (or,
// with null, leaves out) environment variables of this app.
async function startApp({ home, env } = {}) {
  const app = new App(home || fs.mkdtempSync(path.join(os.tmpdir(), 'falavia-e2e-')), env);
  fs.mkdirSync(path.join(app.home, 'home'), { recursive: true });
  try {
    await app._startDriver();
    await app._startSession();
  } catch (e) {
    await app.quit();
    e.message += `\n--- driver and app output ---\n${app.output()}`;
    throw e;
  }
  return app;
}

// What a failed journey leaves in the test output: a screenshot of the
// window and everything the page and the host wrote.
async function reportFailure(app, name) {
  const shot = path.join(os.tmpdir(), 'falavia-e2e-failures',
    `${name.replace(/[^a-z0-9]+/gi, '-')}-${Date.now()}.png`);
  const saved = await app.screenshot(shot).catch((err) => `(no screenshot: ${err.message})`);
  process.stderr.write(`\n[e2e] "${name}" failed\n[e2e] screenshot: ${saved}\n` +
    `[e2e] console and host output:\n${app.output()}\n`);
}

module.exports = { startApp, reportFailure, processesOf, descendants, isAlive, KEYS, ORIGIN, BINARY, freePort, scriptOf, WebDriverError };
