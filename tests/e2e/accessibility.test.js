'use strict';
// Every learner in the real window: axe-core over the app's states (both
// themes, German and English, and high contrast), one journey by keyboard
// alone, the accessibility tree as a screen reader reads it over AT-SPI, the
// longest cards at laptop sizes, zoom, less motion, the desktop's wish for
// contrast, and the first frames of a start.
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync, spawn } = require('node:child_process');
const { test, before, after } = require('node:test');
const { journey, sleep, ANSWER_GAP_MS } = require('./lib/journey');
const { BINARY } = require('./lib/app');
const { checkState, walkStates } = require('./lib/axe-sweep');
const { pressOnWindow } = require('./lib/window-keys');

const ROOT = path.resolve(__dirname, '..', '..');
const SHOTS = process.env.FALAVIA_SHOTS || '';
const ATSPI_READER = path.join(__dirname, 'fixtures', 'atspi-tree.py');

const deckItems = (id) => {
  const deck = JSON.parse(fs.readFileSync(path.join(ROOT, 'frontend', 'data', 'flashcards', `${id}.json`), 'utf8'));
  return deck.items || deck;
};

// A session of these cards, saved as the trainer saves one, so that the
// trainer resumes it when the learner picks that deck and count.
const savedSession = (deck, limit, mode, cardIds) => ({
  [`fv_session:${deck}:${limit}:${mode}`]: { cardIds, history: [], ignore: [] },
});

// Cards of the smalltalk deck with a marked verb and a recording.
const VERB_CARDS = ['Sou da Alemanha.', 'Como está?', 'De onde és?'];

// --- axe-core ------------------------------------------------------------------

for (const lang of ['de', 'en']) {
  journey(`axe-core finds no serious violation in any state (${lang}), and no contrast one in high contrast`, async (app) => {
    await app.exec((l) => { setLang(l); reRenderCurrentPage(); }, lang);
    const problems = [];
    let states = 0;
    await walkStates(app, async (label) => {
      states++;
      problems.push(...await checkState(app, label));
    });
    // 18 without a microphone (the line that says so), 19 with one (recording, then the take).
    assert.ok(states === 18 || states === 19, `${states} states`);
    assert.deepEqual(problems, []);
  }, { timeout: 600000, files: { 'app_data.json': savedSession('smalltalk', 10, 'flash', VERB_CARDS) } });
}

// --- keyboard alone ----------------------------------------------------------------

// The focused element and whether it shows a focus ring a learner can see:
// an outline of 2 px or more (for the sound switch: on its drawn slider).
function focusStop() {
  const el = document.activeElement;
  if (!el || el === document.body) return { where: 'body', ring: false };
  const drawn = el.matches('.toggle-switch input') ? el.nextElementSibling : el;
  const style = getComputedStyle(drawn);
  const box = drawn.getBoundingClientRect();
  const ring = style.outlineStyle !== 'none' && parseFloat(style.outlineWidth) >= 2 && box.width > 0 && box.height > 0;
  const name = el.getAttribute('aria-label') || el.textContent.trim().slice(0, 40) || el.id || el.tagName;
  return { where: `${el.tagName.toLowerCase()}${el.className ? '.' + String(el.className).split(' ')[0] : ''} "${name}"`, ring };
}

// Tab (or Shift+Tab) until `matches(stop)` holds, checking the ring at every stop.
async function tabTo(app, matches, { back = false, most = 40 } = {}) {
  let last = await app.exec(focusStop);
  for (let i = 0; i < most; i++) {
    if (back) await shiftTab(app);
    else await app.keys('Tab');
    const stop = await app.exec(focusStop);
    assert.ok(stop.ring, `a visible focus ring on ${stop.where}, ${back ? 'before' : 'after'} ${last.where}`);
    last = stop;
    if (await app.exec(matches)) return stop;
  }
  throw new Error('never reached by Tab: ' + matches);
}

// Shift+Tab: Shift held while Tab is pressed.
async function shiftTab(app) {
  await app._session('POST', '/actions', {
    actions: [{ type: 'key', id: 'keyboard', actions: [
      { type: 'keyDown', value: '\uE008' }, { type: 'keyDown', value: '\uE004' },
      { type: 'keyUp', value: '\uE004' }, { type: 'keyUp', value: '\uE008' }] }],
  });
  await app._session('DELETE', '/actions');
}

const activeIs = (css) => new Function(`return document.activeElement && document.activeElement.matches(${JSON.stringify(css)});`);

journey('one journey by keyboard alone: deck, mode, count, turn, star, play, record, verb table, abort, settings, help, language, theme', async (app) => {
  await app.deckList();
  assert.equal(await app.exec(() => document.activeElement.id), 'decks-title', 'the start page has the focus on its heading');

  // A deck moved by keyboard: its arrow keeps the focus, so the next press moves it on.
  await tabTo(app, activeIs('.deck-card[data-deck-id="a1"] .sort-up'));
  await app.keys('Enter');
  await app.keys('Enter');
  const firstThree = () => [...document.querySelectorAll('.deck-card')].slice(0, 3).map((c) => c.dataset.deckId).join(' ');
  await app.waitFor(async () => (await app.exec(firstThree)) === 'user_custom a1 smalltalk',
    { message: 'a1 moved up two places' });
  assert.ok(await app.exec(activeIs('.deck-card[data-deck-id="a1"] .sort-up')));

  // Open a deck from the list.
  await tabTo(app, activeIs('.deck-title[data-deck="smalltalk"]'));
  await app.keys('Enter');
  await app.shown('.setup-box [data-mode]');
  assert.ok(await app.exec(activeIs('.setup-box h1')));
  await tabTo(app, activeIs('[data-mode="flash"]'));
  await app.keys('Space');
  await app.shown('.setup-box [data-count]');
  await tabTo(app, activeIs('[data-count="10"]'));
  await app.keys('Enter');
  const first = await app.nextCard();
  assert.ok(await app.exec(activeIs('#trainer-content h1')), 'the session\'s page heading');

  // Turn; star the card with Space on the star; play; the verb table.
  await app.keys('Space');
  await app.shown('#controls');
  await tabTo(app, activeIs('.bookmark-btn'));
  await app.keys('Space');
  await app.gone('.bookmark-btn');
  assert.deepEqual(await app.exec(() => [trainerState.isFlipped, trainerState.history.length]), [true, 0], 'starring answered nothing');
  assert.deepEqual(await app.dataJson('user_custom.json'), [first]);
  await tabTo(app, activeIs('#play-btn'));
  await app.shown('#play-btn', '\u25B6'); // the turn's recording has played out
  await app.exec(() => {
    window.__played = false;
    currentRecording().addEventListener('playing', () => { window.__played = true; });
  });
  await app.keys('Enter');
  await app.waitFor(() => app.exec(() => window.__played), { message: 'the recording asked for' });
  assert.equal(await app.exec(() => trainerState.history.length), 0, 'Enter on ▶ answered nothing');
  // The take's record button is reached and named; R records where there
  // is a microphone, else the line says why not and the card goes on.
  await tabTo(app, activeIs('.take-record'));
  assert.equal(await app.exec(() => document.activeElement.getAttribute('aria-label')), 'Eigene Stimme aufnehmen');
  await app.keys('r');
  await app.waitFor(() => app.exec(() => takeState() === 'recording' || takeProblem() !== null),
    { message: 'a take or the line' });
  if (await app.exec(() => takeState() === 'recording')) {
    await app.keys('r');
    await app.waitFor(() => app.exec(() => currentTake() !== null), { message: 'the take kept' });
  } else {
    await app.shown('.take-problem');
  }
  await tabTo(app, activeIs('.verb-highlight'));
  await app.keys('Enter');
  await app.shown('.verb-popup');
  assert.ok(await app.exec(activeIs('.vp-close')), 'the pop-up has the focus');
  await app.keys('Tab');
  assert.ok(await app.exec(activeIs('.vp-close')), 'Tab stays in the pop-up');
  await app.keys('Escape');
  await app.shown('.verb-popup');
  await app.keys('Enter');
  await app.gone('.verb-popup');
  assert.ok(await app.exec(activeIs('.verb-highlight')), 'back on the verb');

  // Answer with the focused "Richtig" button.
  await tabTo(app, activeIs('.control-btn.right'));
  await sleep(ANSWER_GAP_MS);
  await app.keys('Enter');
  await app.waitFor(() => app.exec(() => trainerState.history.length === 1), { message: 'a right answer' });
  await app.nextCard();

  // Abort after turning, through the dialog, from its safe button on.
  await app.keys('Space');
  await app.shown('#controls');
  await tabTo(app, activeIs('.abort-btn'));
  await app.keys('Enter');
  await app.shown('.confirm-popup');
  assert.ok(await app.exec(activeIs('#confirm-cancel')), 'the dialog opens on its safe button');
  assert.equal(await app.exec(() => trainerState.history.length), 1, 'Enter on "Abbrechen" answered nothing');
  await app.keys('Tab');
  assert.ok(await app.exec(activeIs('#confirm-ok')));
  await app.keys('Enter');
  await app.shown('#page-decks');
  assert.ok(await app.exec(activeIs('#decks-title')));

  // Help, then settings, from the ⚙️ menu (the header comes before the page).
  await tabTo(app, activeIs('#account-trigger'), { back: true });
  await app.keys('Enter');
  assert.ok(await app.exec(activeIs('#account-help')), 'the menu opened on its first item');
  await app.keys('Enter');
  await app.waitFor(() => app.openedUrls().some((u) => u.includes('/faq.php?lang=de')), { message: 'the help page opened' });
  await app.keys('Escape');
  assert.ok(await app.exec(activeIs('#account-trigger')));
  await app.keys('Space');
  await app.keys('Tab');
  assert.ok(await app.exec(activeIs('#account-settings')));
  await app.keys('Enter');
  await app.shown('#settings-content .settings-item');
  assert.ok(await app.exec(activeIs('#settings-content h1')));
  await tabTo(app, activeIs('#mute-toggle'));
  await app.keys('Space');
  assert.equal(JSON.parse(await app.storage('fv_settings')).muted, true);
  // Export and import are buttons in the tab order; the file input behind
  // the import button is not a stop of its own.
  await tabTo(app, activeIs('#settings-export-btn'));
  await app.keys('Tab');
  assert.ok(await app.exec(activeIs('#settings-import-btn')));
  await app.keys('Tab');
  assert.ok(await app.exec(activeIs('#settings-reset-btn')));

  // Language and theme from the header.
  await tabTo(app, activeIs('#lang-trigger'), { back: true });
  await app.keys('Enter');
  assert.ok(await app.exec(activeIs('#lang-menu [data-lang="de"]')));
  await app.keys('Tab');
  await app.keys('Enter'); // Français
  await app.shown('#settings-content h1', 'Paramètres');
  assert.ok(await app.exec(activeIs('#lang-trigger')), 'back on the trigger');
  await shiftTab(app);
  assert.ok(await app.exec(activeIs('#theme-btn')));
  await app.keys('Space');
  assert.equal(await app.storage('fv_theme'), 'light');
}, { timeout: 300000, files: { 'app_data.json': savedSession('smalltalk', 10, 'flash', VERB_CARDS) } });

journey('a button clicked with the pointer keeps the card\'s keys: Enter answers after ⭐ or ▶ was clicked', async (app) => {
  await app.startTrainer('smalltalk', 'flash', 10);
  for (const [button, answered] of [['#play-btn', 1], ['#slow-btn', 2]]) {
    await app.nextCard();
    await app.keys('Space');
    await app.shown('#controls');
    await app.click(button);
    await sleep(ANSWER_GAP_MS);
    await app.keys('Enter');
    await app.waitFor(() => app.exec((n) => trainerState.history.length === n, answered), { message: `Enter after clicking ${button} answers` });
  }
}, { files: { 'app_data.json': savedSession('smalltalk', 10, 'flash', VERB_CARDS) } });

// --- the accessibility tree ----------------------------------------------------------

// The accessibility bus of a desktop session of its own: a private session
// bus whose bus launcher keeps its socket in a private folder. (Every root
// session on this machine would otherwise share one socket path, and a test
// run beside ours could pull it away.) Its address is given to the app and
// to the reader. Filled in before the tests run.
const ATSPI_ENV = { NO_AT_BRIDGE: null };
let _privateBus = null;

before(async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'falavia-a11y-bus-'));
  const daemon = spawn('dbus-daemon', ['--session', '--nofork', '--print-address=1'], {
    env: { ...process.env, HOME: dir, XDG_RUNTIME_DIR: dir }, stdio: ['ignore', 'pipe', 'ignore'],
  });
  const address = await new Promise((resolve, reject) => {
    let out = '';
    daemon.stdout.on('data', (chunk) => {
      out += chunk;
      if (out.includes('\n')) resolve(out.split('\n')[0].trim());
    });
    daemon.once('exit', () => reject(new Error('dbus-daemon ended')));
  });
  _privateBus = { daemon, dir };
  const reply = execFileSync('dbus-send', [`--bus=${address}`, '--print-reply=literal', '--dest=org.a11y.Bus',
    '/org/a11y/bus', 'org.a11y.Bus.GetAddress'], { encoding: 'utf8', timeout: 20000 });
  Object.assign(ATSPI_ENV, { DBUS_SESSION_BUS_ADDRESS: address, AT_SPI_BUS_ADDRESS: reply.trim(), XDG_RUNTIME_DIR: dir });
});

after(() => {
  if (!_privateBus) return;
  _privateBus.daemon.kill('SIGTERM');
  fs.rmSync(_privateBus.dir, { recursive: true, force: true });
});

// The tree as a screen reader reads it, once (a second reader's visit finds
// the web view's part of the tree gone for a while).
function readTree() {
  const env = { ...process.env, ...ATSPI_ENV };
  delete env.NO_AT_BRIDGE;
  return JSON.parse(execFileSync('/usr/bin/python3', ['-W', 'ignore::DeprecationWarning', ATSPI_READER, 'com.falavia.desktop'],
    { encoding: 'utf8', timeout: 60000, env }));
}

journey('a screen reader over AT-SPI: the card in Portuguese, named answer buttons, the announcement after an answer', async (app) => {
  await app.startTrainer('smalltalk', 'flash', 10);
  await app.nextCard();
  await app.keys('Space');
  await app.shown('#controls');
  await app.click('.control-btn.right');
  const word = await app.nextCard();
  await app.keys('Space');
  await app.shown('#controls');
  // What the page put into its live region after the answer: the next card, then its Portuguese side.
  await app.waitFor(() => app.exec((w) => document.getElementById('live-region').textContent === w, word), { message: 'the announcement' });
  await sleep(1500); // the tree follows the page a moment later

  const tree = readTree();
  const live = tree.filter((n) => n.attributes.live === 'polite');
  assert.equal(live.length, 1, 'one polite live region');
  assert.equal(live[0].text, word);
  const back = tree.filter((n) => n.text === word && n.attributes.live !== 'polite');
  assert.deepEqual(back.map((n) => n.locale), ['pt-PT'], 'the card\'s Portuguese side');
  // The answer buttons and the card's other controls by their names, as buttons.
  for (const name of ['Falsch (1)', 'Richtig (Enter)', 'Aufnahme abspielen', 'Langsam abspielen', 'Abbrechen']) {
    assert.equal(tree.filter((n) => n.role === 'push button' && n.name === name).length, 1, name);
  }
  assert.equal(tree.filter((n) => n.role === 'heading' && n.attributes.tag === 'h1').length, 1);
}, { env: ATSPI_ENV, files: { 'app_data.json': savedSession('smalltalk', 10, 'flash', VERB_CARDS) } });

// --- laptop screens ----------------------------------------------------------------------

const SIZES = [[1366, 700], [1280, 720], [1024, 700], [800, 600]];

// For each deck: its card with the longest front in `lang` (the key's length
// breaking ties towards the longer card).
function longestCards(lang) {
  const index = JSON.parse(fs.readFileSync(path.join(ROOT, 'frontend', 'data', 'flashcards', 'index.json'), 'utf8'));
  const cards = [];
  for (const { file } of index.decks) {
    const deck = file.replace(/\.json$/, '');
    let best = null;
    for (const [key, item] of Object.entries(deckItems(deck))) {
      if (key === '_metadata' || !item) continue;
      const size = String(item[lang] || item.de || '').length + 0.6 * key.length;
      if (!best || size > best.size) best = { deck, key, size };
    }
    if (best) cards.push(best);
  }
  return cards;
}

async function setSize(app, width, height) {
  await app._session('POST', '/window/rect', { width, height });
  await app.waitFor(() => app.exec((w, h) => innerWidth === w && innerHeight === h, width, height), { message: `${width}x${height}` });
}

async function openSaved(app, deck, key, mode) {
  const doc = savedSession(deck, 1, mode, [key]);
  await app.execAsync((d) => window.falavia.invoke('write_data_file', { filename: 'app_data.json', contents: JSON.stringify(d) }), doc);
  await app.go(`trainer?deck=${encodeURIComponent(deck)}&limit=1&mode=${mode}&t=${Date.now()}`);
}

// Bottom edges of what must be in view, and the page's own height.
function boxes(selectors) {
  const out = { viewport: innerHeight, scroll: document.documentElement.scrollHeight };
  for (const css of selectors) {
    const el = document.querySelector(css);
    out[css] = el ? Math.ceil(el.getBoundingClientRect().bottom) : null;
  }
  return out;
}

for (const lang of ['de', 'fr']) {
  journey(`the longest card of each deck fits the laptop sizes, its text, recording and answers in view (${lang})`, async (app) => {
    await app.exec((l) => setLang(l), lang);
    for (const { deck, key } of longestCards(lang)) {
      for (const [width, height] of SIZES) {
        await setSize(app, width, height);
        await openSaved(app, deck, key, 'flash');
        await app.shown('#flashcard');
        await app.keys('Space');
        await app.shown('#controls');
        await sleep(350); // the back's entrance
        const seen = await app.exec(boxes, ['.card-front', '.card-back-text', '.audio-buttons', '.control-btn.wrong', '.control-btn.right']);
        for (const [what, bottom] of Object.entries(seen)) {
          if (what === 'viewport' || what === 'scroll' || bottom === null) continue;
          assert.ok(bottom <= height, `${deck} "${key}" at ${width}x${height}: ${what} ends at ${bottom}`);
        }
        assert.ok(seen.scroll <= height + 1, `${deck} at ${width}x${height}: the page scrolls (${seen.scroll})`);
        if (SHOTS && deck === 'eu_pt_check') await app.shot(`laptop-${lang}-${width}x${height}`);
      }
    }
    // The writing view at the smallest size: the feedback and the way on.
    const { deck, key } = longestCards(lang).find((c) => c.deck === 'eu_pt_check');
    await setSize(app, 800, 600);
    await openSaved(app, deck, key, 'write');
    await app.shown('#write-input');
    await app.sendKeys('#write-input', 'nada');
    await app.keys('Enter');
    await app.shown('.write-next');
    const seen = await app.exec(boxes, ['.write-result', '.write-next', '.audio-container-write']);
    for (const what of ['.write-result', '.write-next']) assert.ok(seen[what] <= 600, `writing at 800x600: ${what} ends at ${seen[what]}`);
    if (SHOTS) await app.shot(`laptop-writing-${lang}-800x600`);
  }, { timeout: 600000 });
}

// --- zoom ----------------------------------------------------------------------------------

// The page's zoom: the window's width over the page's own width in CSS pixels.
const zoomOf = (app) => app.exec(() => Math.round((outerWidth / innerWidth) * 100) / 100);

journey('zoom: Ctrl+Plus, Ctrl+Minus and Ctrl+0 in steps from 50 % to 200 %, kept across a restart, no sideways scrolling at 200 %', async (app) => {
  await app.deckList();
  const zoomFile = path.join(app.dataDir, 'zoom');
  const step = async (keys, want) => {
    pressOnWindow(keys);
    await app.waitFor(async () => (await zoomOf(app)) === want, { message: `zoom ${want} after ${keys}` });
  };
  await step('ctrl+plus', 1.1);
  await step('ctrl+equal', 1.25);
  await step('ctrl+minus', 1.1);
  assert.equal(fs.readFileSync(zoomFile, 'utf8').trim(), '1.1');
  for (let i = 0; i < 8; i++) pressOnWindow('ctrl+minus');
  await app.waitFor(async () => (await zoomOf(app)) === 0.5, { message: 'the smallest step' });
  await app.restart();
  assert.equal(await zoomOf(app), 0.5, 'kept across a restart');
  await step('ctrl+0', 1);
  assert.equal(fs.existsSync(zoomFile), false, 'Ctrl+0 forgets the kept zoom');

  // 200 % on a 1366 × 768 window: every page fits its width.
  await setSize(app, 1366, 768);
  for (let i = 0; i < 10; i++) pressOnWindow('ctrl+plus');
  await app.waitFor(async () => (await zoomOf(app)) === 2, { message: 'the largest step' });
  const sideways = () => app.exec(() => document.documentElement.scrollWidth - document.documentElement.clientWidth);
  for (const [route, css] of [['', '.deck-card'], ['trainer?deck=eu_pt_check&limit=10', '#flashcard'], ['stats?deck=a1', '.train-link'], ['settings', '#contrast-toggle']]) {
    await app.go(route);
    await app.shown(css);
    if (css === '#flashcard') await app.keys('Space');
    assert.ok(await sideways() <= 0, `no sideways scrolling at 200 % on "${route || 'decks'}"`);
    if (SHOTS && css === '#flashcard') await app.shot('zoom-200-card');
  }
}, { timeout: 300000 });

for (const [how, env, config, want] of [
  ['GTK\'s text resolution (GDK_DPI_SCALE)', { GDK_DPI_SCALE: '1.25' }, {}, 1.25],
  ['GNOME\'s text scaling', { GSETTINGS_BACKEND: 'keyfile' }, { 'glib-2.0/settings/keyfile': '[org/gnome/desktop/interface]\ntext-scaling-factor=1.5\n' }, 1.5],
]) {
  journey(`the desktop's text scaling is the starting zoom: ${how}`, async (app) => {
    await app.deckList();
    assert.equal(await zoomOf(app), want);
  }, { env, config });
}

// --- motion, contrast, glow, bars ------------------------------------------------------------

// A desktop that asks for no animation (GTK's setting, which the web view reports).
const STILL_DESKTOP = { 'gtk-3.0/settings.ini': '[Settings]\ngtk-enable-animations=0\n' };

journey('less motion: nothing loops, slides or pulses, and the glowing streak still glows softly', async (app) => {
  await app.deckList();
  assert.equal(await app.exec(() => matchMedia('(prefers-reduced-motion: reduce)').matches), true);
  await app.exec(() => renderStreak({ count: 45 }));
  await app.startTrainer('smalltalk', 'flash', 10);
  await app.shown('#flashcard');
  await app.keys('Space');
  await app.shown('#controls');
  const moving = await app.exec(() => [...document.querySelectorAll('*')].filter((el) => {
    const s = getComputedStyle(el);
    return (s.animationName !== 'none' && el.getClientRects().length > 0)
      || s.transitionDuration.split(',').some((d) => parseFloat(d) > 0);
  }).map((el) => el.className || el.tagName));
  assert.deepEqual(moving, []);
  assert.equal(await app.exec(() => getComputedStyle(document.querySelector('.card-back')).opacity), '1', 'the turned card shows');

  // The glow of the 30-day tier reaches past the icon's glyph box, fading:
  // sampled on screen left of the glyph, where a clipped glow left the badge's own colour.
  const spot = await app.exec(() => {
    const icon = document.querySelector('.streak-icon');
    const r = icon.getBoundingClientRect();
    const s = getComputedStyle(icon);
    return { x: Math.round(r.left + parseFloat(s.paddingLeft) - 3), y: Math.round(r.top + r.height / 2) };
  });
  const pixel = execFileSync('import', ['-window', 'root', '-crop', `1x1+${spot.x}+${spot.y}`, '-depth', '8', 'txt:-'], { encoding: 'utf8' });
  const [r, g, b] = pixel.match(/\((\d+),(\d+),(\d+)/).slice(1).map(Number);
  assert.ok(r >= b + 8, `gold glow beside the icon, not the badge's grey #1e1e1e: rgb(${r},${g},${b})`);
}, { config: STILL_DESKTOP });

journey('the desktop asking for more contrast turns high contrast on, over the stored choice', async (app) => {
  await app.deckList();
  assert.equal(await app.exec(() => matchMedia('(prefers-contrast: more)').matches), true);
  assert.equal(await app.exec(() => document.documentElement.getAttribute('data-contrast')), 'more');
  assert.deepEqual(await checkState(app, 'deck list'), []);
  await app.exec(() => applyContrast()); // checkState switched looks by hand
  if (SHOTS) {
    await app.startTrainer('eu_pt_check', 'flash', 10);
    await app.shown('#flashcard');
    await app.keys('Space');
    await app.shown('#controls');
    await app.shot('high-contrast-card');
  }
}, { config: { 'gtk-3.0/settings.ini': '[Settings]\ngtk-theme-name=HighContrast\n' } });

journey('the session bar moves from its old width to the new one', async (app) => {
  await app.startTrainer('a1', 'flash', 10);
  await app.shown('#flashcard');
  await app.keys('Space');
  await app.shown('#controls');
  await app.keys('Enter');
  // Widths of the bar on every frame for the next 600 ms, as a share of its track.
  const widths = await app.execAsync(() => new Promise((resolve) => {
    const seen = [];
    const end = performance.now() + 600;
    const frame = () => {
      const fill = document.querySelector('.progress-fill');
      if (fill) seen.push(Math.round((fill.getBoundingClientRect().width / fill.parentElement.getBoundingClientRect().width) * 1000) / 10);
      if (performance.now() < end) requestAnimationFrame(frame);
      else resolve(seen);
    };
    requestAnimationFrame(frame);
  }));
  assert.equal(widths[widths.length - 1], 10);
  assert.ok(widths.some((w) => w > 0.5 && w < 9.5), `in between 0 % and 10 % on the way: ${widths.join(' ')}`);
});

// --- the first frames -----------------------------------------------------------------------

test('a start shows no light window before the dark page', { timeout: 60000 }, async () => {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'falavia-start-'));
  const env = {
    ...process.env, HOME: home, XDG_DATA_HOME: path.join(home, 'data'), XDG_CACHE_HOME: path.join(home, 'cache'),
    XDG_CONFIG_HOME: path.join(home, 'config'), http_proxy: 'http://127.0.0.1:9', https_proxy: 'http://127.0.0.1:9',
  };
  const child = spawn(BINARY, [], { env, stdio: 'ignore' });
  const seen = [];
  try {
    // A spot of the window's margin, beside the page's column, from the start until the page is drawn.
    for (let i = 0; i < 60 && seen.filter((c) => c === '121212').length < 5; i++) {
      try {
        const out = execFileSync('import', ['-window', 'root', '-crop', '1x1+8+450', '-depth', '8', 'txt:-'], { encoding: 'utf8', timeout: 5000 });
        seen.push((out.match(/#([0-9A-F]{6})/i) || [])[1].toUpperCase());
      } catch { /* the display is busy */ }
      await sleep(40);
    }
  } finally {
    child.kill('SIGTERM');
    await new Promise((r) => { child.once('exit', r); setTimeout(r, 3000); });
    fs.rmSync(home, { recursive: true, force: true });
  }
  assert.ok(seen.includes('121212'), `the page was drawn: ${seen.join(' ')}`);
  const light = seen.filter((c) => parseInt(c.slice(0, 2), 16) > 0x80);
  assert.deepEqual(light, [], `frames before the page: ${seen.join(' ')}`);
});
