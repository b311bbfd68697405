'use strict';
// Shared set-up for the deck list, statistics and streak tests.
const { loadApp } = require('./harness');

// Starts the app and waits for its load event.
async function openApp(opts = {}) {
  const app = loadApp(opts);
  await app.ready;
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
