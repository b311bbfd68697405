'use strict';
// Starts the real page for the trainer tests, with a few helpers on the
// returned app: open a trainer location, read the app data document, the
// effect sounds played, errors written to the console.
const { loadApp } = require('./harness');

async function startApp(opts = {}) {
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
  // The compiled style sheet exists only in a build; its absence is not the trainer's error.
  app.errors = () => app.console.filter((l) => (l.level === 'error' || l.level === 'jsdomError') && !/scss\/main\.css/.test(l.text));
  app.effects = () => app.sounds.filter((x) => String(x.src).startsWith('sounds/')).map((x) => x.src);
  app.wait = (ms) => new Promise((r) => setTimeout(r, ms));
  // Waits (real time, generously: the machine is shared) until check() holds.
  app.waitFor = async (check, ms = 5000) => {
    for (const end = Date.now() + ms; Date.now() < end;) {
      if (check()) return true;
      await new Promise((r) => setTimeout(r, 10));
    }
    return check();
  };
  return app;
}

// A deck served in place of the shipped files: { 'data/flashcards/x.json': {...} }.
function deckAssets(decks, extra = {}) {
  return (p, method) => {
    if (p in extra) return extra[p];
    if (p in decks) return { body: JSON.stringify(decks[p]), type: 'application/json' };
    if (p.startsWith('data/audio/') && method === 'HEAD' && extra.audio) return extra.audio(p);
    return undefined;
  };
}

function deck(keys, extra = {}) {
  const items = {};
  for (const k of keys) items[k] = { de: 'de:' + k, en: 'en:' + k, fr: 'fr:' + k, it: 'it:' + k, lvl: 0, next: 0, ...(extra[k] || {}) };
  return { _metadata: { titles: { de: 'Testdeck', en: 'Test deck' } }, items };
}

module.exports = { startApp, deckAssets, deck };
