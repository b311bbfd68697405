'use strict';
// Learner journeys on top of the window driver in app.js: a journey may start
// on prepared data files, gets page-level helpers (routes, waits, key answers,
// data files after pending writes) and can leave screenshots for a look.
//
// The system opener is replaced by a recording stand-in: its folder goes first
// on PATH before any app starts, so the app (started by the driver with this
// process's environment) records addresses instead of opening a browser.
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { test } = require('node:test');
const { startApp, reportFailure } = require('./app');

const FIXTURE_BIN = path.resolve(__dirname, '..', 'fixtures', 'bin');
if (!(process.env.PATH || '').split(path.delimiter).includes(FIXTURE_BIN)) {
  process.env.PATH = FIXTURE_BIN + path.delimiter + (process.env.PATH || '');
}

// Screenshots are taken only when this names a folder (FALAVIA_SHOTS=/tmp/falavia-shots).
const SHOTS = process.env.FALAVIA_SHOTS || '';

// The answer guard refuses a second answer within 500 ms of the last one.
const ANSWER_GAP_MS = 550;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Page-side test for "shown": attached, not inside a hidden page or element,
// and laid out.
function visibleIn(css) {
  const el = document.querySelector(css);
  if (!el || el.closest('.hidden')) return null;
  const box = el.getBoundingClientRect();
  if (box.width === 0 && box.height === 0) return null;
  return el.innerText;
}

const helpers = {
  // Sets the location fragment as the app's own links do.
  go(fragment) {
    return this.exec((f) => { window.location.hash = f ? '#' + f : ''; }, fragment);
  },

  // Waits until css is shown (and its text includes `text`, when given); the
  // element's text.
  async shown(css, text, { timeout = 10000 } = {}) {
    return this.waitFor(async () => {
      const t = await this.exec(visibleIn, css);
      if (t === null) return false;
      return text === undefined || t.includes(text) ? t || ' ' : false;
    }, { timeout, message: `${css} shown${text === undefined ? '' : ` with "${text}"`}` });
  },

  async gone(css, { timeout = 10000 } = {}) {
    return this.waitFor(async () => (await this.exec(visibleIn, css)) === null,
      { timeout, message: `${css} gone` });
  },

  // Clicks through the page; for controls that only show while hovered.
  clickInPage(css) {
    return this.exec((c) => {
      const el = document.querySelector(c);
      if (!el) throw new Error('no ' + c);
      el.click();
    }, css);
  },

  // Opens a hover menu and waits until its fade-in has ended: while it is
  // still fading, its items are not yet clickable.
  async openHoverMenu(triggerCss, menuCss) {
    await this.hover(triggerCss);
    await this.waitFor(() => this.exec((c) => {
      const style = getComputedStyle(document.querySelector(c));
      return style.visibility === 'visible' && style.opacity === '1';
    }, menuCss), { message: `${menuCss} fully open` });
  },

  // Moves the pointer over an element (menus that open on hover).
  async hover(css) {
    const el = await this.find(css);
    await this._session('POST', '/actions', {
      actions: [{
        type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' },
        actions: [{ type: 'pointerMove', duration: 0,
          origin: { 'element-6066-11e4-a52e-4f735466cecf': el }, x: 0, y: 0 }],
      }],
    });
  },

  storage(key) {
    return this.exec((k) => localStorage.getItem(k), key);
  },

  // A data file as JSON once the page's queued writes of it have reached the
  // disk; null when the file does not exist.
  async dataJson(name = 'app_data.json') {
    await this.execAsync((n) => fsPendingChanges(n), name);
    const file = path.join(this.dataDir, name);
    return fs.existsSync(file) ? JSON.parse(fs.readFileSync(file, 'utf8')) : null;
  },

  // Addresses given to the system opener so far.
  openedUrls() {
    const file = path.join(this.home, 'home', 'opened-urls.txt');
    return fs.existsSync(file) ? fs.readFileSync(file, 'utf8').split('\n').filter(Boolean) : [];
  },

  // Deck ids and titles on the deck list once all `count` rows are there
  // (and the first is titled `first`, when given: a redraw has happened).
  async deckList({ count = 7, first } = {}) {
    await this.shown('#page-decks');
    return this.waitFor(() => this.exec((n, title) => {
      const cards = [...document.querySelectorAll('#deck-list .deck-card')];
      if (cards.length !== n) return null;
      const rows = cards.map((c) => ({ id: c.dataset.deckId, title: c.querySelector('.deck-title').textContent }));
      return title && rows[0].title !== title ? null : rows;
    }, count, first || null), { message: `${count} deck rows${first ? ` from "${first}"` : ''}` });
  },

  // The trainer's session state as the page holds it.
  session() {
    return this.exec(() => (trainerState
      ? { deckId: trainerState.deckId, limit: trainerState.limit, mode: trainerState.mode,
        cardIds: trainerState.sessionCards, history: trainerState.history,
        ignore: trainerState.ignore, currentWord: trainerState.currentWord }
      : null));
  },

  // Waits until a flash card not seen before, or the finish screen, is on
  // screen; its word key, or null for the finish screen.
  async nextCard() {
    return this.waitFor(() => this.exec(() => {
      if (document.querySelector('#trainer-content .finished-box')) return { done: true };
      const card = document.getElementById('flashcard');
      if (!card || card.dataset.seen || card.closest('.hidden')) return null;
      card.dataset.seen = '1';
      return { word: trainerState.currentWord };
    }), { message: 'next card' }).then((r) => (r.done ? null : r.word));
  },

  // The same for the writing exercise: a writing card not seen before with
  // its input focused, or the finish screen; its word key, or null.
  async nextWritingCard() {
    return this.waitFor(() => this.exec(() => {
      if (document.querySelector('#trainer-content .finished-box')) return { done: true };
      const input = document.getElementById('write-input');
      if (!input || input.dataset.seen || input.disabled || document.activeElement !== input) return null;
      input.dataset.seen = '1';
      return { word: trainerState.currentWord };
    }), { message: 'a writing card' }).then((r) => (r.done ? null : r.word));
  },

  // Turns the card on screen with Space and answers it by key ("1" wrong,
  // Enter right), keeping clear of the answer guard's window as the page
  // counts it (from the moment it accepted the previous answer). With
  // buttons: true it clicks the card to turn it and then the answer button.
  async answer(right, { buttons = false } = {}) {
    if (buttons) await this.click('#flashcard');
    else await this.keys('Space');
    await this.shown('#controls');
    const last = await this.exec(() => _lastSubmit);
    const wait = last + ANSWER_GAP_MS - Date.now();
    if (wait > 0) await sleep(wait);
    if (buttons) await this.click(`#controls .control-btn.${right ? 'right' : 'wrong'}`);
    else await this.keys(right ? 'Enter' : '1');
    await this.waitFor(async () => (await this.exec(() => _lastSubmit)) !== last,
      { message: 'the answer to be taken' });
  },

  // Picks deck, mode and count through the trainer's own screens.
  async startTrainer(deckId, mode, count) {
    await this.go(`trainer?deck=${encodeURIComponent(deckId)}`);
    await this.shown('.setup-box [data-mode]');
    await this.click(`.setup-box [data-mode="${mode}"]`);
    await this.shown('.setup-box [data-count]');
    await this.click(`.setup-box [data-count="${count}"]`);
  },

  // Saves a screenshot (only when FALAVIA_SHOTS is set); with both: true, once
  // per theme, switching the look only (nothing stored) and back. WebDriver's
  // own screenshot does not answer without compositing, so this grabs the
  // window's area of the virtual screen straight away.
  async shot(name, { both = true } = {}) {
    if (!SHOTS) return;
    const grab = async (file) => {
      await sleep(350); // let entry animations and transitions end
      const { width, height } = await this.exec(() => ({ width: window.outerWidth, height: window.outerHeight }));
      fs.mkdirSync(SHOTS, { recursive: true });
      execFileSync('import', ['-window', 'root', '-crop', `${width}x${height}+0+0`, file], { timeout: 10000 });
    };
    const theme = await this.exec(() => document.documentElement.getAttribute('data-theme'));
    await grab(path.join(SHOTS, `${name}-${theme}.png`));
    if (!both) return;
    const other = theme === 'dark' ? 'light' : 'dark';
    const look = (t) => { document.documentElement.setAttribute('data-theme', t); updateThemeIcon(); };
    await this.exec(look, other);
    await grab(path.join(SHOTS, `${name}-${other}.png`));
    await this.exec(look, theme);
  },
};

// Restarts keep the helpers: they live on the instance.
function extend(app) {
  for (const [name, fn] of Object.entries(helpers)) app[name] = fn;
  return app;
}

// Waits until the start sequence has run its first routing pass.
async function started(app) {
  await app.waitFor(() => app.exec(() => {
    const badge = document.getElementById('streak-badge');
    return badge && badge.style.display !== 'none';
  }), { message: 'start sequence' });
}

// A test with its own app; `files` are data files written before the first
// start (name to text, bytes (a Buffer) or JSON value, or to a function that
// puts something at the path it is given); `config` likewise files of the
// app's XDG_CONFIG_HOME (the desktop's settings, 'gtk-3.0/settings.ini');
// `env` environment variables set or (null) left out. On failure: screenshot
// path and output.
function journey(name, fn, { files = {}, config = {}, env = {}, timeout = 120000 } = {}) {
  return test(name, { timeout }, async (t) => {
    const home = fs.mkdtempSync(path.join(os.tmpdir(), 'falavia-e2e-'));
    const dataDir = path.join(home, 'data', 'com.falavia.desktop');
    for (const [file, value] of Object.entries(files)) {
      fs.mkdirSync(dataDir, { recursive: true });
      if (typeof value === 'function') value(path.join(dataDir, file));
      else fs.writeFileSync(path.join(dataDir, file), typeof value === 'string' || Buffer.isBuffer(value) ? value : JSON.stringify(value));
    }
    for (const [file, text] of Object.entries(config)) {
      const at = path.join(home, 'config', file);
      fs.mkdirSync(path.dirname(at), { recursive: true });
      fs.writeFileSync(at, text);
    }
    const app = extend(await startApp({ home, env }));
    const restart = app.restart.bind(app);
    app.restart = async () => {
      await restart();
      await started(app);
    };
    try {
      await started(app);
      await fn(app, t);
    } catch (e) {
      await reportFailure(app, name);
      throw e;
    } finally {
      await app.quit();
    }
  });
}

module.exports = { journey, helpers, visibleIn, sleep, ANSWER_GAP_MS };
