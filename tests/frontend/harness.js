'use strict';
// Loads the real front end (frontend/index.html and its scripts, in page order)
// into jsdom with a fake host: a bridge that records every call and keeps data
// files in memory, a fetch that serves the asset folder, silent audio, and a
// clock the test controls.
const fs = require('node:fs');
const path = require('node:path');
const { JSDOM, VirtualConsole, ResourceLoader } = require('jsdom');
const { readHostCommands, rejectionOf } = require('../support/host-commands');
const { waitFor } = require('../support/wait');
const { deckFile, deck, deckAssets } = require('../support/decks');

// The host's command table, read once from the build's copy.
const HOST_COMMANDS = readHostCommands();

const FRONTEND = path.resolve(__dirname, '../../frontend');
const VENDOR_ORIGIN = 'https://falavia.example';
const APP_URL = 'https://app.falavia.test/index.html';
const APP_ORIGIN = new URL(APP_URL).origin;

const CONTENT_TYPES = {
  '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css',
  '.json': 'application/json', '.svg': 'image/svg+xml', '.mp3': 'audio/mpeg',
  '.wav': 'audio/x-wav', '.woff2': 'application/font-woff',
};

function readAsset(urlPath) {
  let rel;
  try { rel = decodeURIComponent(urlPath.replace(/^\/+/, '')); } catch { return null; }
  rel = rel.normalize('NFC');
  const file = path.join(FRONTEND, rel);
  if (!file.startsWith(FRONTEND + path.sep)) return null;
  try {
    if (!fs.statSync(file).isFile()) return null;
  } catch { return null; }
  let body = fs.readFileSync(file);
  if (rel === 'index.html') body = Buffer.from(body.toString('utf8').replaceAll('@FALAVIA_VENDOR_ORIGIN@', VENDOR_ORIGIN));
  return { body, type: CONTENT_TYPES[path.extname(file)] || 'application/octet-stream' };
}

class AssetLoader extends ResourceLoader {
  fetch(url) {
    const u = new URL(url);
    const found = readAsset(u.pathname);
    if (!found) return Promise.reject(new Error('404 ' + u.pathname));
    return Promise.resolve(found.body);
  }
}

// The fake host. `files` maps data-file names to their text; `handlers` may
// replace any command; `fail` maps a command name to an error text to reject
// with. A call the host's dispatcher would refuse (unknown command, missing
// or mistyped argument) is refused here too, with the host's text.
function createBridge(initialFiles = {}) {
  const bridge = {
    files: { ...initialFiles },
    calls: [],
    handlers: {},
    fail: {},
    channels: [],
    version: '1.0.5',
    zoom: null,
    kept: [],
    saved: [],
  };
  const builtins = {
    read_data_file({ filename }) {
      if (!(filename in bridge.files)) throw 'read: No such file or directory (os error 2)';
      return bridge.files[filename];
    },
    write_data_file({ filename, contents }) {
      bridge.files[filename] = contents;
      return null;
    },
    get_app_version() { return bridge.version; },
    open_url() { return null; },
    http_get() { throw 'request: no network in tests'; },
    resize_window() { return null; },
    // The progress file's commands: the zoom the host keeps, the dated copy
    // kept before an import, and a save dialog that saves where a learner
    // would (bridge.saved records each file).
    get_zoom() { return bridge.zoom; },
    set_zoom({ zoom }) { bridge.zoom = zoom; return null; },
    keep_before_import({ contents }) {
      const path = '/data/falavia-progress.before-import-' + (bridge.kept.length + 1) + '.json';
      bridge.kept.push({ path, contents });
      return path;
    },
    save_progress_file({ name, contents }) {
      const path = '/home/learner/' + name;
      bridge.saved.push({ path, contents });
      return path;
    },
    'plugin:updater|check'() { return null; },
    'plugin:updater|download_and_install'() { throw 'no update'; },
  };
  bridge.invoke = async (name, args = {}) => {
    bridge.calls.push({ name, args });
    // Answer asynchronously, as the real bridge does.
    await Promise.resolve();
    const rejection = rejectionOf(HOST_COMMANDS, name, args);
    if (rejection) throw rejection;
    if (name in bridge.fail) throw bridge.fail[name];
    const handler = bridge.handlers[name] || builtins[name];
    if (!handler) throw `command ${name} not found`;
    return handler(args, bridge);
  };
  bridge.callsOf = (name) => bridge.calls.filter((c) => c.name === name);
  bridge.json = (filename) => (filename in bridge.files ? JSON.parse(bridge.files[filename]) : undefined);
  return bridge;
}

/**
 * Starts the app in jsdom.
 *   files:     initial data files, { 'app_data.json': '...' }
 *   storage:   initial browser storage entries, { fv_lang: 'fr' }
 *   fragment:  initial location fragment without '#'
 *   runtime:   'desktop' (default, bridge present) or 'browser'
 *   now:       initial clock in ms since the epoch (default: a fixed date)
 *   setupBridge: function called with the fake bridge before the page loads
 *   assets:    overrides for asset requests: { 'data/verbs.json': { status: 404 } }
 *              or a function (path, method) => undefined | { status, body }
 *   deckFiles: what the build writes into the page's head as the deck files
 *              of the shipped index ('a1.json love.json'); left out, the
 *              head keeps its token, as in a page not built into the app
 * Returns { window, document, bridge, console, sounds, clock, ready, settle }.
 */
function loadApp(opts = {}) {
  const bridge = createBridge(opts.files);
  // Lets a test replace commands before the page makes its first call.
  if (opts.setupBridge) opts.setupBridge(bridge);
  const consoleLines = [];
  const sounds = [];
  const fetches = [];
  const blobOrigins = new WeakMap(); // Blob -> asset path
  const objectUrls = new Map();      // live object URL -> asset path
  const revokedUrls = new Map();
  const voices = new Set();          // Web Audio sources playing now
  // The microphone: what the page asked for, the streams it was given, the
  // capture nodes it made; feed() hands samples to the newest node.
  const mic = { requests: [], streams: [], nodes: [], modules: [] };
  const withBlobOrigin = (res, rel) => {
    const blob = res.blob.bind(res);
    const origin = decodeURIComponent(rel).normalize('NFC');
    res.blob = async () => {
      const b = await blob();
      blobOrigins.set(b, origin);
      return b;
    };
    const arrayBuffer = res.arrayBuffer.bind(res);
    res.arrayBuffer = async () => {
      const b = await arrayBuffer();
      blobOrigins.set(b, origin);
      return b;
    };
    return res;
  };
  const clock = { now: opts.now ?? Date.UTC(2026, 11, 16, 10, 0, 0), tzOffsetMinutes: 0 };

  const virtualConsole = new VirtualConsole();
  for (const level of ['log', 'info', 'warn', 'error', 'debug']) {
    virtualConsole.on(level, (...args) => consoleLines.push({ level, text: args.map(formatArg).join(' ') }));
  }
  virtualConsole.on('jsdomError', (e) => consoleLines.push({ level: 'jsdomError', text: String(e && (e.stack || e.message) || e) }));

  let html = readAsset('/index.html').body.toString('utf8');
  if (opts.deckFiles !== undefined) html = html.replaceAll('@FALAVIA_DECK_FILES@', opts.deckFiles);
  const assetOverride = typeof opts.assets === 'function'
    ? opts.assets
    : (p) => (opts.assets || {})[p];

  let resolveReady;
  const ready = new Promise((r) => { resolveReady = r; });

  const dom = new JSDOM(html, {
    url: APP_URL + (opts.fragment ? '#' + opts.fragment : ''),
    runScripts: 'dangerously',
    resources: new AssetLoader(),
    pretendToBeVisual: true,
    virtualConsole,
    beforeParse(window) {
      for (const [k, v] of Object.entries(opts.storage || {})) window.localStorage.setItem(k, v);
      if ((opts.runtime || 'desktop') === 'desktop') {
        let nextChannel = 1;
        const channel = (onMessage) => {
          const ch = { id: nextChannel++, onMessage, toJSON() { return { __channel: this.id }; } };
          bridge.channels.push(ch);
          return ch;
        };
        window.falavia = Object.freeze({ invoke: bridge.invoke, channel });
      }
      installClock(window, clock);
      window.fetch = async (input, init = {}) => {
        const method = (init.method || 'GET').toUpperCase();
        const u = new URL(String(input), window.location.href);
        const rel = u.pathname.replace(/^\/+/, '');
        fetches.push({ method, path: rel });
        let decoded = rel;
        try { decoded = decodeURIComponent(rel); } catch { /* keep raw */ }
        const over = assetOverride(decoded, method);
        if (over !== undefined) {
          if (over instanceof Error) throw over;
          const status = over.status ?? 200;
          const body = method === 'HEAD' || [204, 304].includes(status) ? null : (over.body ?? '');
          return new Response(body, { status, headers: { 'Content-Type': over.type || 'text/plain' } });
        }
        const found = readAsset(u.pathname);
        if (!found) return new Response(method === 'HEAD' ? null : 'not found', { status: 404 });
        return withBlobOrigin(new Response(method === 'HEAD' ? null : found.body,
          { status: 200, headers: { 'Content-Type': found.type } }), rel);
      };
      // Object URLs are not part of jsdom. Each one made here remembers the
      // asset its bytes were fetched from, so a test can tell what plays.
      window.URL.createObjectURL = (blob) => {
        const url = 'blob:' + APP_ORIGIN + '/' + (objectUrls.size + revokedUrls.size + 1);
        objectUrls.set(url, blobOrigins.get(blob) || '(blob)');
        return url;
      };
      window.URL.revokeObjectURL = (url) => {
        if (objectUrls.has(url)) revokedUrls.set(url, objectUrls.get(url));
        objectUrls.delete(url);
      };
      // Media playback is not part of jsdom: record what would play, by the
      // asset it would play.
      window.HTMLMediaElement.prototype.play = function play() {
        const url = this.getAttribute('src') || this.src;
        sounds.push({ src: objectUrls.get(url) || revokedUrls.get(url) || url, url, volume: this.volume, rate: this.playbackRate });
        return (opts.playResult || (() => Promise.resolve()))(this);
      };
      window.HTMLMediaElement.prototype.pause = function pause() {};
      if (opts.webAudio !== false) installFakeWebAudio(window, { sounds, blobOrigins, voices, opts });
      if (opts.webAudio !== false) installFakeMicrophone(window, { mic, opts });
      window.HTMLMediaElement.prototype.load = function load() {};
      window.open = (url, target) => { bridge.calls.push({ name: 'window.open', args: { url, target } }); return null; };
      window.scrollTo = () => {};
      window.addEventListener('load', () => setTimeout(resolveReady, 0));
      if (opts.beforeParse) opts.beforeParse(window);
    },
  });

  const window = dom.window;
  const settle = async (rounds = 20) => {
    for (let i = 0; i < rounds; i++) await new Promise((r) => setTimeout(r, 0));
  };
  return {
    dom, window, document: window.document, bridge, clock, sounds, fetches, objectUrls, voices, mic,
    // Ends what plays now (of one asset, when given), as the output would.
    endSounds(src) {
      for (const v of [...voices]) {
        if (src !== undefined && v.buffer.asset !== src) continue;
        voices.delete(v);
        if (typeof v.onended === 'function') v.onended(new window.Event('ended'));
      }
    },
    console: consoleLines,
    ready: ready.then(() => settle()),
    settle,
    $: (sel) => window.document.querySelector(sel),
    $$: (sel) => [...window.document.querySelectorAll(sel)],
    click(target) {
      const el = typeof target === 'string' ? window.document.querySelector(target) : target;
      if (!el) throw new Error('nothing to click: ' + target);
      el.dispatchEvent(new window.MouseEvent('click', { bubbles: true, cancelable: true }));
    },
    key(key, init = {}) {
      const target = init.target || window.document.activeElement || window.document.body;
      const ev = new window.KeyboardEvent('keydown', { key, bubbles: true, cancelable: true, ...init });
      target.dispatchEvent(ev);
      return ev;
    },
    async navigate(fragment) {
      window.location.hash = fragment;
      await settle();
    },
    close() { window.close(); },
  };
}

// Web Audio is not part of jsdom: a context that plays nothing and records
// what would play, by the asset its samples were decoded from, at which rate
// and volume. The page's slow version of a recording is made by the real
// stretching code; here it keeps the asset and notes the rate.
//   opts.undecodable(asset): true for bytes that are no sound
//   opts.soundSeconds: length of every decoded sound (default 1)
function installFakeWebAudio(window, { sounds, blobOrigins, voices, opts }) {
  class FakeAudioBuffer {
    constructor(asset, duration, rate, sampleRate = 48000) {
      this.asset = asset;
      this.duration = duration;
      this.slowRate = rate;
      this.sampleRate = sampleRate;
      this.numberOfChannels = 1;
      this.length = Math.round(duration * sampleRate);
    }
    getChannelData() { return new Float32Array(Math.min(this.length, 4800)); }
    copyToChannel() {}
  }
  const node = (extra = {}) => ({
    connect(next) { this.next = next; return next; },
    disconnect() { this.next = null; },
    ...extra,
  });
  class FakeAudioContext {
    constructor() {
      this.state = 'running';
      this.sampleRate = 48000;
      this.destination = node({ destination: true });
      this._t0 = performance.now();
    }
    get currentTime() { return (performance.now() - this._t0) / 1000; }
    resume() { this.state = 'running'; return Promise.resolve(); }
    suspend() { this.state = 'suspended'; return Promise.resolve(); }
    close() { this.state = 'closed'; return Promise.resolve(); }
    decodeAudioData(bytes) {
      const asset = blobOrigins.get(bytes) || '(bytes)';
      if (!bytes || bytes.byteLength === 0 || (opts.undecodable && opts.undecodable(asset))) {
        return Promise.reject(new window.DOMException('Unable to decode audio data', 'EncodingError'));
      }
      return Promise.resolve(new FakeAudioBuffer(asset, opts.soundSeconds || 1));
    }
    createBuffer(channels, length, sampleRate) { return new FakeAudioBuffer('(made)', length / sampleRate, undefined, sampleRate); }
    createGain() { return node({ gain: { value: 1 } }); }
    createBufferSource() {
      const ctx = this;
      return node({
        buffer: null,
        playbackRate: { value: 1 },
        onended: null,
        start(when = 0, offset = 0) {
          if (ctx.state === 'closed') throw new window.DOMException('closed', 'InvalidStateError');
          let volume = 1;
          for (let n = this.next; n && !n.destination; n = n.next) if (n.gain) volume *= n.gain.value;
          sounds.push({ src: this.buffer.asset, rate: this.buffer.slowRate || this.playbackRate.value, volume, offset, when, voice: this });
          voices.add(this);
        },
        stop() { voices.delete(this); },
      });
    }
  }
  window.AudioContext = FakeAudioContext;
  window.addEventListener('load', () => {
    window.stretchedBuffer = (output, buffer, rate) => new FakeAudioBuffer(buffer.asset, buffer.duration / rate, rate);
  });
}

// A microphone for the page: getUserMedia answers as opts.microphone says
// ('ok', the default, or the name of the error it rejects with, e.g.
// 'NotAllowedError'); the audio context gets an audio worklet and
// AudioWorkletNode a stand-in whose port the test feeds:
//   mic.feed(seconds, value) posts that many seconds of samples (48 kHz)
//   in the worklet's blocks to the newest capture node.
function installFakeMicrophone(window, { mic, opts }) {
  class FakeTrack {
    constructor() { this.readyState = 'live'; this.listeners = []; }
    stop() { this.readyState = 'ended'; }
    addEventListener(type, fn) { if (type === 'ended') this.listeners.push(fn); }
    // The device goes away, as an unplugged microphone does.
    end() { this.readyState = 'ended'; for (const fn of this.listeners) fn(new window.Event('ended')); }
  }
  const devices = {
    getUserMedia(constraints) {
      mic.requests.push(constraints);
      const answer = opts.microphone || 'ok';
      if (answer !== 'ok') return Promise.reject(new window.DOMException('refused by the test', answer));
      const track = new FakeTrack();
      const stream = { track, getTracks: () => [track], getAudioTracks: () => [track] };
      mic.streams.push(stream);
      return Promise.resolve(stream);
    },
  };
  Object.defineProperty(window.navigator, 'mediaDevices', { value: devices, configurable: true });
  const Context = window.AudioContext;
  if (Context) {
    Context.prototype.createMediaStreamSource = function createMediaStreamSource(stream) {
      return { stream, connect(next) { this.next = next; }, disconnect() { this.next = null; } };
    };
    Object.defineProperty(Context.prototype, 'audioWorklet', {
      configurable: true,
      get() {
        return {
          addModule(url) {
            mic.modules.push(url);
            return opts.workletFails ? Promise.reject(new window.DOMException('no module', 'AbortError')) : Promise.resolve();
          },
        };
      },
    });
  }
  window.AudioWorkletNode = class FakeAudioWorkletNode {
    constructor(context, name, options) {
      this.name = name;
      this.options = options;
      this.stopped = false;
      this.port = { onmessage: null, postMessage: (m) => { if (m === 'stop') this.stopped = true; } };
      mic.nodes.push(this);
    }
    connect(next) { this.next = next; }
    disconnect() { this.next = null; }
  };
  mic.feed = (seconds, value = 0.5) => {
    const node = mic.nodes.at(-1);
    let left = Math.round(seconds * 48000);
    while (left > 0 && node && node.port.onmessage) {
      const samples = new Float32Array(Math.min(1024, left)).fill(value);
      left -= samples.length;
      node.port.onmessage({ data: { samples, peak: Math.abs(value) } });
    }
  };
}

// Replaces the page's clock with one the test moves by hand
// (clock.now = ...). Timers still run in real time.
function installClock(window, clock) {
  const RealDate = window.Date;
  class FakeDate extends RealDate {
    constructor(...args) {
      if (args.length === 0) super(clock.now);
      else super(...args);
    }
    static now() { return clock.now; }
  }
  FakeDate.UTC = RealDate.UTC;
  FakeDate.parse = RealDate.parse;
  window.Date = FakeDate;
}

function formatArg(a) {
  if (typeof a === 'string') return a;
  if (a instanceof Error || (a && typeof a.message === 'string' && a.stack)) return String(a.message);
  try { return JSON.stringify(a); } catch { return String(a); }
}

// Starts the app, waits for its load event, and adds the helpers the page
// tests share: open a trainer location, read the app data document, the
// effect sounds played, errors written to the console, waits.
async function openApp(opts = {}) {
  const app = loadApp(opts);
  await app.ready;
  const w = app.window;
  app.state = () => w.eval('trainerState');
  // Opens a trainer location through the router and waits until it is drawn.
  app.openTrainer = async (fragment) => {
    const same = w.location.hash.replace(/^#/, '') === fragment;
    w.location.hash = fragment;
    await app.settle();
    if (same) { // the same location fires no change: draw it again by hand
      await w.showTrainer();
      await app.settle();
      return;
    }
    // The router does not wait for the renderer: wait for the loading line to go.
    const loading = w.__('page.trainer.loading');
    for (let i = 0; i < 100; i++) {
      const c = w.document.getElementById('trainer-content');
      if (!c || (c.textContent !== loading && c.textContent !== '')) break;
      await new Promise((r) => setTimeout(r, 10));
    }
    await app.settle();
  };
  app.data = () => app.bridge.json('app_data.json') || {};
  // The compiled style sheet exists only in a build; its absence is not the page's error.
  app.errors = () => app.console.filter((l) => (l.level === 'error' || l.level === 'jsdomError') && !/scss\/main\.css/.test(l.text));
  app.effects = () => app.sounds.filter((x) => String(x.src).startsWith('sounds/')).map((x) => x.src);
  app.wait = (ms) => new Promise((r) => setTimeout(r, ms));
  app.waitFor = waitFor;
  return app;
}

// Data files holding the app data document doc.
function appData(doc) {
  return { 'app_data.json': JSON.stringify(doc) };
}

module.exports = {
  loadApp, openApp, createBridge, readAsset, FRONTEND, VENDOR_ORIGIN,
  waitFor, deckFile, deck, deckAssets, appData,
};
