'use strict';
// Starts the app for the trainer tests. Pieces of the page that are not yet
// part of index.html are filled in here: the trainer's own scripts are
// injected from frontend/js/trainer, and shell globals that another module
// will provide (storage, i18n, router, sounds) get small stand-ins, used only
// while the real module is absent.
const fs = require('node:fs');
const path = require('node:path');
const { loadApp, FRONTEND } = require('./harness');

const TRAINER_FILES = ['audio', 'progress', 'verbs', 'custom', 'session', 'flash', 'writing'];

const STAND_INS = {
  loadAllWordProgress: `
    async function __fvRead(name, dflt) {
      try { return JSON.parse(await window.falavia.invoke('read_data_file', { filename: name })); } catch { return dflt; }
    }
    async function __fvWrite(name, data) {
      await window.falavia.invoke('write_data_file', { filename: name, contents: JSON.stringify(data) });
    }
    function __fvStore(mode) { return mode === 'write' ? 'word_progress_write' : 'word_progress'; }
    function getSessionKey(deckId, limit, mode) { return 'fv_session:' + deckId + ':' + limit + ':' + (mode || 'flash'); }
    async function loadAllWordProgress(mode) { const d = await __fvRead('app_data.json', {}); return d[__fvStore(mode)] || {}; }
    async function saveWordProgress(word, lvl, next, mode) {
      const d = await __fvRead('app_data.json', {}); const s = __fvStore(mode);
      if (!d[s]) d[s] = {}; d[s][word] = { lvl, next }; await __fvWrite('app_data.json', d);
    }
    async function saveSession(deckId, limit, session, mode) {
      const d = await __fvRead('app_data.json', {}); d[getSessionKey(deckId, limit, mode)] = session; await __fvWrite('app_data.json', d);
    }
    async function loadSession(deckId, limit, mode) {
      const d = await __fvRead('app_data.json', {}); return d[getSessionKey(deckId, limit, mode)] || null;
    }
    async function clearSession(deckId, limit, mode) {
      const d = await __fvRead('app_data.json', {}); delete d[getSessionKey(deckId, limit, mode)]; await __fvWrite('app_data.json', d);
    }
    async function loadCustomList() { return __fvRead('user_custom.json', []); }
    async function saveCustomList(list) { await __fvWrite('user_custom.json', list); }`,
  getLang: `function getLang() { return localStorage.getItem('fv_lang') || 'de'; }`,
  __: `function __(key) { return key; }`,
  escapeHtml: `function escapeHtml(str) {
      if (str === null || str === undefined) return '';
      const d = document.createElement('div'); d.textContent = String(str); return d.innerHTML;
    }`,
  navigate: `function navigate(path) { window.location.hash = '#' + path; }`,
  showConfirm: `function showConfirm(message) {
      return new Promise((resolve) => {
        const o = document.createElement('div'); o.id = 'confirm-overlay'; o.className = 'confirm-overlay';
        o.innerHTML = '<div class="confirm-popup"><div class="confirm-message"></div><div class="confirm-buttons">'
          + '<button id="confirm-cancel" class="confirm-btn confirm-no">cancel</button>'
          + '<button id="confirm-ok" class="confirm-btn confirm-yes">ok</button></div></div>';
        o.querySelector('.confirm-message').textContent = message;
        o.addEventListener('click', (e) => {
          if (e.target.id === 'confirm-ok') { o.remove(); resolve(true); }
          else if (e.target.id === 'confirm-cancel' || e.target === o) { o.remove(); resolve(false); }
        });
        document.body.appendChild(o);
      });
    }`,
  generateCleanFileName: `function generateCleanFileName(text) {
      let h = 0; for (const c of text) h = (h * 31 + c.codePointAt(0)) >>> 0;
      return text.toLowerCase().replace(/[^a-z0-9àáâãçéêíóôõú]/g, '_').replace(/^_+|_+$/g, '').slice(0, 30)
        + '_' + h.toString(16).padStart(10, '0').slice(0, 10);
    }`,
  audioFileExists: `async function audioFileExists(path) {
      try { return (await fetch(path, { method: 'HEAD' })).ok; } catch { return false; }
    }`,
  playSound: `function playSound(name) {
      try { const a = new Audio('sounds/' + name + '.wav'); a.volume = 0.5; const p = a.play(); if (p && p.catch) p.catch(() => {}); } catch {}
    }`,
};

function injectScript(window, code) {
  const s = window.document.createElement('script');
  s.textContent = code;
  window.document.body.appendChild(s);
}

function isDefined(window, name) {
  return window.eval(`typeof ${name}`) !== 'undefined';
}

function ensurePages(window) {
  const doc = window.document;
  for (const id of ['page-decks', 'page-trainer', 'page-stats', 'page-settings']) {
    if (doc.getElementById(id)) continue;
    const page = doc.createElement('div');
    page.id = id;
    page.className = 'page' + (id === 'page-decks' ? '' : ' hidden');
    if (id === 'page-trainer') page.innerHTML = '<div id="trainer-content"></div>';
    doc.body.appendChild(page);
  }
}

async function startApp(opts = {}) {
  const app = loadApp(opts);
  await app.ready;
  const w = app.window;
  ensurePages(w);
  if (!isDefined(w, 'startTraining')) {
    for (const f of TRAINER_FILES) {
      const file = path.join(FRONTEND, 'js/trainer', f + '.js');
      if (fs.existsSync(file)) injectScript(w, fs.readFileSync(file, 'utf8'));
    }
  }
  for (const name of Object.keys(STAND_INS)) {
    if (!isDefined(w, name)) injectScript(w, STAND_INS[name]);
  }
  app.routed = isDefined(w, 'handleRoute');
  app.state = () => w.eval('trainerState');
  // Opens a trainer location; without the router the renderer is called by hand.
  app.openTrainer = async (fragment) => {
    const same = w.location.hash.replace(/^#/, '') === fragment;
    w.location.hash = fragment;
    await app.settle();
    if (!app.routed || same) {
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
  app.errors = () => app.console.filter((l) => l.level === 'error' || l.level === 'jsdomError');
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
