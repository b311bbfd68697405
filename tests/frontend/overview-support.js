'use strict';
// Shared set-up for the deck list, statistics and streak tests.
const fs = require('node:fs');
const path = require('node:path');
const { loadApp, FRONTEND } = require('./harness');

// Until the shell page loads every module, the overview modules are put into
// the page by hand, with minimal stand-ins for the shell pieces they call.
// Each stand-in is defined only when the real module has not provided it.
const SHELL_MARKUP = `
  <div id="streak-badge" class="streak-badge" title="Daily Streak"></div>
  <div id="page-decks" class="page"><div class="page-header"><h1 id="decks-title">Meine Decks</h1></div>
    <div id="deck-list" class="deck-list"><div class="no-decks">Lade Decks…</div></div></div>
  <div id="page-trainer" class="page hidden"><div id="trainer-content"></div></div>
  <div id="page-stats" class="page hidden"><div id="stats-content"></div></div>
  <div id="page-settings" class="page hidden"><div id="settings-content"></div></div>`;

const STAND_INS = `
'use strict';
if (typeof escapeHtml !== 'function') {
  window.escapeHtml = function (str) {
    if (str === null || str === undefined) return '';
    const el = document.createElement('div');
    el.textContent = String(str);
    return el.innerHTML;
  };
}
if (typeof navigate !== 'function') window.navigate = function (p) { window.location.hash = '#' + p; };
if (typeof getLang !== 'function') window.getLang = function () { return localStorage.getItem('fv_lang') || 'de'; };
if (typeof __ !== 'function') {
  const EN = {
    'page.decks.title': 'Flashcard Collections', 'page.decks.loading': 'Loading decks…',
    'page.decks.empty': 'No decks found.',
    'page.decks.empty_hint': 'No decks found. Add JSON files to <code>data/flashcards/</code>.',
    'page.decks.stats_btn': 'Statistics', 'page.decks.info_btn': 'Deck info',
    'page.trainer.mode_flash': 'Flashcards', 'page.trainer.mode_write': 'Writing exercise',
    'page.stats.loading': 'Loading statistics…', 'page.stats.error': 'Error loading.',
    'page.stats.total': 'Total', 'page.stats.due': 'Due', 'page.stats.learned': 'Learned',
    'page.stats.in_progress': 'In progress', 'page.stats.level_distribution': 'Level Distribution',
    'page.stats.learn_now': 'Study now', 'page.stats.level_new': 'New', 'page.stats.level_1min': '1 Min',
    'page.stats.level_10min': '10 Min', 'page.stats.level_1day': '1 Day', 'page.stats.level_4days': '4 Days',
    'page.stats.level_mastered': 'Mastered', 'common.back': 'Back', 'page.streak.tooltip': 'Day streak:',
  };
  const DE = { 'page.decks.title': 'Karteikarten Sammlungen', 'page.streak.tooltip': 'Tägliche Serie:',
    'page.decks.empty': 'Keine Decks gefunden.' };
  window.__ = function (key) {
    const table = getLang() === 'de' ? DE : getLang() === 'en' ? EN : {};
    return key in table ? table[key] : key in EN ? EN[key] : key;
  };
}
async function standInRead(name, fallback) {
  try { return JSON.parse(await window.falavia.invoke('read_data_file', { filename: name })); }
  catch { return fallback; }
}
async function standInWrite(name, data) {
  await window.falavia.invoke('write_data_file', { filename: name, contents: JSON.stringify(data) });
}
if (typeof loadAllWordProgress !== 'function') {
  window.loadAllWordProgress = async function (mode) {
    const d = await standInRead('app_data.json', {});
    return d[mode === 'write' ? 'word_progress_write' : 'word_progress'] || {};
  };
}
if (typeof loadDeckOrder !== 'function') {
  window.loadDeckOrder = async function () { return (await standInRead('app_data.json', {})).fv_deck_order || {}; };
}
if (typeof saveDeckOrder !== 'function') {
  window.saveDeckOrder = async function (order) {
    const d = await standInRead('app_data.json', {});
    d.fv_deck_order = order;
    await standInWrite('app_data.json', d);
  };
}
if (typeof loadCustomList !== 'function') {
  window.loadCustomList = async function () { return standInRead('user_custom.json', []); };
}
`;

function addScript(window, text) {
  const script = window.document.createElement('script');
  script.textContent = text;
  window.document.body.appendChild(script);
}

// Starts the app and makes sure the overview modules are present.
async function openApp(opts = {}) {
  const app = loadApp(opts);
  await app.ready;
  const w = app.window;
  if (typeof w.showDecks !== 'function') {
    const holder = w.document.createElement('div');
    holder.innerHTML = SHELL_MARKUP;
    w.document.body.prepend(...holder.childNodes);
    addScript(w, STAND_INS);
    for (const file of ['decks.js', 'stats.js', 'streak.js']) {
      addScript(w, fs.readFileSync(path.join(FRONTEND, 'js', file), 'utf8'));
    }
  }
  return app;
}

async function waitFor(check, what = 'condition', timeoutMs = 3000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const value = check();
    if (value) return value;
    if (Date.now() > end) throw new Error('timed out waiting for ' + what);
    await new Promise((r) => setTimeout(r, 5));
  }
}

// A deck file in the full form; `items` maps word keys to { lvl, next }.
function deckFile({ titles, sort, info, items = {} } = {}) {
  const meta = {};
  if (titles !== undefined) meta.titles = titles;
  if (sort !== undefined) meta.sort = sort;
  if (info !== undefined) meta.info = info;
  const full = {};
  for (const [key, item] of Object.entries(items)) full[key] = { de: key, en: key, fr: key, it: key, lvl: 0, next: 0, ...item };
  return { _metadata: meta, items: full };
}

// Asset overrides for a made-up deck set: { id: deckFile | { status } }, served
// in the given order through an index (unless `index` is false).
function deckAssets(decks, { index = true, titles = {}, extra = {} } = {}) {
  const assets = { ...extra };
  if (index) {
    assets['data/flashcards/index.json'] = {
      type: 'application/json',
      body: JSON.stringify({ decks: Object.keys(decks).map((id) => ({ file: id + '.json', title: titles[id] ?? id })) }),
    };
  }
  for (const [id, deck] of Object.entries(decks)) {
    assets[`data/flashcards/${id}.json`] = deck && deck.status
      ? deck
      : { type: 'application/json', body: JSON.stringify(deck) };
  }
  return assets;
}

function appData(doc) {
  return { 'app_data.json': JSON.stringify(doc) };
}

module.exports = { openApp, waitFor, deckFile, deckAssets, appData };
