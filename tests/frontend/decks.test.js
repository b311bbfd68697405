'use strict';
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const { FRONTEND } = require('./harness');
const { openApp, waitFor, deckFile, deckAssets, appData } = require('./harness');

const cardIds = (app) => app.$$('#deck-list .deck-card').map((c) => c.dataset.deckId);
const card = (app, id) => app.$$('#deck-list .deck-card').find((c) => c.dataset.deckId === id);
const cardPct = (app, id) => card(app, id).querySelector('.progress-label').textContent;
const writes = (app) => app.bridge.callsOf('write_data_file');

async function renderedApp(opts) {
  const app = await openApp(opts);
  await app.window.loadDeckList();
  return app;
}

const keys = (n, prefix = 'w') => Object.fromEntries(Array.from({ length: n }, (_, i) => [`${prefix}${i}`, {}]));

// The shipped deck set's titles, sort values and index order.
const SHIPPED_SHAPE = {
  smalltalk: deckFile({ titles: { de: 'Smalltalk Phrasen' }, sort: 1, items: keys(2) }),
  eu_pt_check: deckFile({ titles: { de: 'Eu/PT Test' }, sort: 1, items: keys(2) }),
  a1: deckFile({ titles: { de: 'A1' }, sort: 3, items: keys(2) }),
  test: deckFile({ titles: { de: 'Test' }, sort: 4, items: keys(2) }),
  compras: deckFile({ titles: { de: 'Einkaufen in Portugal' }, sort: 5, items: keys(2) }),
  love: deckFile({ titles: { de: 'Liebe & Beziehungen' }, sort: 7, items: keys(2) }),
  user_custom: deckFile({ titles: { de: 'Meine Wörter', en: 'My Words' }, sort: -1 }),
};
const FIRST_START_ORDER = ['user_custom', 'smalltalk', 'eu_pt_check', 'a1', 'test', 'compras', 'love'];

test('first start: My Words, then by sort value, equal values by index position', async () => {
  const app = await renderedApp({ assets: deckAssets(SHIPPED_SHAPE) });
  assert.deepEqual(cardIds(app), FIRST_START_ORDER);
  const custom = card(app, 'user_custom');
  assert.ok(custom.classList.contains('deck-card-custom'));
  assert.equal(custom.querySelector('.sort-btn'), null, 'the personal deck has no arrows');
  assert.equal(card(app, 'smalltalk').querySelectorAll('.sort-btn').length, 2);
  assert.equal(card(app, 'smalltalk').querySelector('.deck-title').textContent, 'Smalltalk Phrasen');
  app.close();
});

test('a rendering asks for the index once and reads each data file once', async () => {
  const app = await openApp({
    assets: deckAssets(SHIPPED_SHAPE),
    files: { ...appData({ word_progress: { w0: { lvl: 5, next: 0 } }, fv_deck_order: { a1: 0 } }), 'user_custom.json': '["w0"]' },
  });
  const fetchesBefore = app.fetches.length;
  const callsBefore = app.bridge.calls.length;
  await app.window.loadDeckList();
  const fetched = app.fetches.slice(fetchesBefore).map((f) => f.path);
  assert.equal(fetched.filter((p) => p === 'data/flashcards/index.json').length, 1);
  assert.equal(fetched.length, 1 + Object.keys(SHIPPED_SHAPE).length, 'the index, then each deck file');
  const reads = app.bridge.calls.slice(callsBefore).filter((c) => c.name === 'read_data_file').map((c) => c.args.filename);
  assert.deepEqual(reads.sort(), ['app_data.json', 'user_custom.json']);
  // What the one read gave serves every deck: the order, and the progress in each ring.
  assert.deepEqual(cardIds(app).slice(0, 2), ['user_custom', 'a1']);
  assert.equal(cardPct(app, 'smalltalk'), '50%');
  assert.equal(cardPct(app, 'user_custom'), '100%');
  app.close();
});

test('opening on the deck list: its files are asked for while the page loads, once; a change since then is read afresh', async () => {
  const app = await openApp({
    assets: deckAssets(SHIPPED_SHAPE),
    files: appData({ word_progress: { w0: { lvl: 5, next: 0 } } }),
  });
  await waitFor(() => cardIds(app).length === FIRST_START_ORDER.length, { message: 'the first rendering' });
  assert.equal(app.fetches.filter((f) => f.path === 'data/flashcards/index.json').length, 1);
  assert.equal(app.fetches.filter((f) => f.path === 'data/flashcards/a1.json').length, 1);
  assert.equal(app.bridge.callsOf('read_data_file').filter((c) => c.args.filename === 'app_data.json').length, 1);
  assert.equal(cardPct(app, 'a1'), '50%');

  // Read early, then the order changes before the rendering: the rendering reads again.
  const w = app.window;
  w.deckListStartEarly();
  await w.saveDeckOrder({ love: 0 });
  await w.loadDeckList();
  assert.deepEqual(cardIds(app).slice(0, 2), ['user_custom', 'love']);
  app.close();
});

test('deck files named in the page\'s head are asked for with the index; the index decides what is shown', async () => {
  const { gone, ...indexed } = { ...SHIPPED_SHAPE, gone: deckFile({ titles: { de: 'Gone' } }) };
  const app = await openApp({
    assets: { ...deckAssets(indexed), 'data/flashcards/gone.json': { type: 'application/json', body: JSON.stringify(gone) } },
    // Named ahead: two decks of the index, one file it no longer names, a
    // name that needs its percent-encoding undone, and one that is broken.
    deckFiles: 'a1.json love.json gone.json %75ser_custom.json %E0%A4',
  });
  await waitFor(() => cardIds(app).length === FIRST_START_ORDER.length, { message: 'the first rendering' });
  const paths = app.fetches.map((f) => f.path);
  const at = (p) => paths.indexOf('data/flashcards/' + p);
  // Asked for right after the index, before the index came in.
  assert.deepEqual([at('a1.json'), at('love.json'), at('gone.json'), at('user_custom.json')].map((i) => i - at('index.json')), [1, 2, 3, 4]);
  for (const id of Object.keys(SHIPPED_SHAPE)) {
    assert.equal(paths.filter((p) => p === `data/flashcards/${id}.json`).length, 1, id);
  }
  assert.deepEqual(cardIds(app), FIRST_START_ORDER, 'what the index names, no more');
  app.close();
});

const shippedIndex = path.join(FRONTEND, 'data/flashcards/index.json');
test('shipped deck set: first-start order, German titles, info only on compras and love',
  { skip: !fs.existsSync(shippedIndex) && 'deck files not in the asset set yet' }, async () => {
    const app = await renderedApp({});
    assert.deepEqual(cardIds(app), FIRST_START_ORDER);
    assert.equal(card(app, 'compras').querySelector('.deck-title').textContent, 'Einkaufen in Portugal');
    const withInfo = app.$$('.info-btn').map((b) => b.getAttribute('data-deck'));
    assert.deepEqual(withInfo, ['compras', 'love']);
    assert.ok(app.$$('.progress-label').every((l) => l.textContent === '0%'));
    app.close();
  });

test('a saved order pins My Words; decks without a position compete by sort value', async () => {
  const decks = {
    a: deckFile({ sort: 1 }), b: deckFile({ sort: 2 }), c: deckFile({ sort: 3 }),
    n_top: deckFile({ sort: 0 }), n_last: deckFile({}), user_custom: deckFile({ sort: -1 }),
  };
  const order = { c: 0, user_custom: 1, a: 2, b: 3 };
  const app = await renderedApp({ assets: deckAssets(decks), files: appData({ fv_deck_order: order }) });
  // n_top's sort 0 ties with c's saved 0: the lower index position (c) goes first.
  assert.deepEqual(cardIds(app), ['user_custom', 'c', 'n_top', 'a', 'b', 'n_last']);
  app.close();
});

test('moves: the ends save nothing, a move saves every shown deck and survives a restart', async () => {
  const decks = { user_custom: deckFile({ sort: -1 }), a: deckFile({ sort: 1 }), b: deckFile({ sort: 2 }), c: deckFile({ sort: 3 }) };
  const assets = deckAssets(decks);
  const app = await renderedApp({ assets });
  const opacity = (id, dir) => card(app, id).querySelector('.sort-' + dir).style.opacity;
  assert.deepEqual([opacity('a', 'up'), opacity('c', 'down'), opacity('b', 'up'), opacity('b', 'down')], ['1', '0.3', '1', '1']);
  // Dimmed is unavailable to a screen reader as well.
  const unavailable = (id, dir) => card(app, id).querySelector('.sort-' + dir).getAttribute('aria-disabled');
  assert.deepEqual([unavailable('a', 'up'), unavailable('c', 'down'), unavailable('b', 'down')], ['false', 'true', 'false']);

  app.click(card(app, 'c').querySelector('.sort-down'));
  await app.window.moveDeck('user_custom', -1);
  await app.settle();
  assert.equal(writes(app).length, 0);
  assert.deepEqual(cardIds(app), ['user_custom', 'a', 'b', 'c']);

  const up = card(app, 'c').querySelector('.sort-up');
  up.focus();
  app.click(up);
  await waitFor(() => writes(app).length === 1, { message: 'the order to be saved' });
  assert.deepEqual(cardIds(app), ['user_custom', 'a', 'c', 'b']);
  assert.equal(app.document.activeElement, up, 'the arrow keeps the focus for the next press');
  assert.deepEqual(app.bridge.json('app_data.json').fv_deck_order, { user_custom: 0, a: 1, c: 2, b: 3 });
  assert.equal(opacity('b', 'down'), '0.3');
  assert.equal(opacity('c', 'down'), '1');
  assert.deepEqual([unavailable('b', 'down'), unavailable('c', 'down')], ['true', 'false']);

  // The deck below My Words may pass it; the next rendering pins My Words again.
  app.click(card(app, 'a').querySelector('.sort-up'));
  await waitFor(() => writes(app).length === 2, { message: 'the second save' });
  assert.deepEqual(app.bridge.json('app_data.json').fv_deck_order, { a: 0, user_custom: 1, c: 2, b: 3 });
  assert.equal(opacity('a', 'up'), '0.3');
  const files = { ...app.bridge.files };
  app.close();

  const restarted = await renderedApp({ assets, files });
  assert.deepEqual(cardIds(restarted), ['user_custom', 'a', 'c', 'b']);
  restarted.close();
});

test('mastered percentages come from the flash store, halves rounded up', async () => {
  const decks = {
    eight: deckFile({ items: keys(8) }),
    forty: deckFile({ items: keys(40, 'f') }),
    seven: deckFile({ items: { s0: {}, s1: {} } }),
    written: deckFile({ items: { x0: {}, x1: {} } }),
    filelvl: deckFile({ items: { y0: { lvl: 5 }, y1: { lvl: 5 }, y2: {}, y3: {} } }),
    empty: deckFile({ items: {} }),
    user_custom: deckFile({ sort: -1, items: { k3: { lvl: 5 } } }),
  };
  const wordProgress = {
    w0: { lvl: 5, next: 0 }, s0: { lvl: 7, next: 0 }, y1: { lvl: 0, next: 0 },
    k1: { lvl: 2, next: 0 }, ghost: { lvl: 5, next: 0 },
  };
  for (let i = 0; i < 7; i++) wordProgress['f' + i] = { lvl: 6, next: 0 };
  const app = await renderedApp({
    assets: deckAssets(decks),
    files: {
      ...appData({ word_progress: wordProgress, word_progress_write: { x0: { lvl: 5, next: 0 } } }),
      'user_custom.json': JSON.stringify(['k1', 'ghost', 'k3']),
    },
  });
  const cases = [
    ['eight', '13%', '1 of 8 is 12.5 %, rounded up'],
    ['forty', '18%', '7 of 40 is 17.5 %, rounded up'],
    ['seven', '50%', 'level 7 counts as mastered'],
    ['written', '0%', 'writing progress does not count'],
    ['filelvl', '25%', "a record replaces the item's level; without one the item's level counts"],
    ['empty', '0%', 'no keys'],
    ['user_custom', '33%', "the list's keys, a key no deck holds included; only records count"],
  ];
  for (const [id, pct, why] of cases) assert.equal(cardPct(app, id), pct, `${id}: ${why}`);
  app.close();
});

test("the ring's dash pattern has one decimal: arc length, then circumference", async () => {
  const app = await openApp({ assets: deckAssets({}) });
  const w = app.window;
  for (const [pct, dash] of [[0, '0.0 97.4'], [50, '48.7 97.4'], [100, '97.4 97.4']]) {
    const list = w.document.createElement('div');
    w.appendDeckCard(list, 'd', 'D', pct, false, '');
    const fg = list.querySelector('svg.progress-ring circle.progress-fg');
    assert.equal(fg.getAttribute('stroke-dasharray'), dash, `${pct} %`);
    assert.equal(list.querySelector('.progress-label').textContent, pct + '%');
  }
  app.close();
});

test('info button only for info text with more than blanks, in the UI language', async () => {
  const cases = {
    none: undefined,
    blank: '  \n\t ',
    other_lang: { en: '<p>English only</p>' },
    blank_de: { de: ' ', en: 'text' },
    per_lang: { de: '<p>Hallo</p>', en: '<p>Hello</p>' },
    plain: 'Für alle Sprachen',
  };
  const decks = Object.fromEntries(Object.entries(cases).map(([id, info]) => [id, deckFile({ info })]));
  const app = await renderedApp({ assets: deckAssets(decks) });
  const withInfo = app.$$('.info-btn').map((b) => b.getAttribute('data-deck'));
  assert.deepEqual(withInfo.sort(), ['per_lang', 'plain']);
  app.close();
});

test('info pop-up renders its markup and closes on ×, backdrop and Escape', async () => {
  const info = { de: '<p>Einkaufen <b>leicht</b></p><ul><li>Brot</li></ul>' };
  const app = await renderedApp({ assets: deckAssets({ compras: deckFile({ info }) }) });
  const open = () => {
    app.click(card(app, 'compras').querySelector('.info-btn'));
    return app.$('.deck-info-overlay');
  };
  const isOpen = () => app.$$('.deck-info-overlay').length;

  let overlay = open();
  assert.equal(overlay.parentNode, app.document.body);
  assert.equal(overlay.querySelector('.deck-info-content b').textContent, 'leicht');
  app.click(overlay.querySelector('.deck-info-content'));
  app.click(overlay.querySelector('.deck-info-popup'));
  assert.equal(isOpen(), 1, 'clicks inside the box keep it open');
  open();
  assert.equal(isOpen(), 1, 'a second opening replaces the first');

  app.click('.deck-info-close');
  assert.equal(isOpen(), 0, '×');
  // Escape closes the next one, though the last was closed with the mouse.
  open();
  app.key('Escape');
  assert.equal(isOpen(), 0, 'Escape');
  overlay = open();
  app.click(overlay);
  assert.equal(isOpen(), 0, 'backdrop');

  // With no pop-up open the Escape handling is gone: it touches nothing.
  const stray = app.document.createElement('div');
  stray.className = 'deck-info-overlay';
  app.document.body.appendChild(stray);
  app.key('Escape');
  assert.equal(isOpen(), 1);
  app.close();
});

test('a deck file that cannot be read shows its index title at 0 %, sorted last', async () => {
  const decks = {
    compras: { status: 404 },
    broken: deckFile({ sort: 1 }),
    a1: deckFile({ titles: { de: 'A1' }, sort: 3, items: { x: {} } }),
  };
  const assets = deckAssets(decks, {
    titles: { compras: 'Einkaufen / Compras', broken: '' },
    extra: { 'data/flashcards/broken.json': { body: '{ not json' } },
  });
  const app = await renderedApp({ assets, files: appData({ word_progress: { x: { lvl: 5, next: 0 } } }) });
  assert.deepEqual(cardIds(app), ['a1', 'compras', 'broken']);
  assert.equal(card(app, 'compras').querySelector('.deck-title').textContent, 'Einkaufen / Compras');
  assert.equal(card(app, 'broken').querySelector('.deck-title').textContent, 'broken', 'empty index title: the deck id');
  assert.deepEqual([cardPct(app, 'compras'), cardPct(app, 'a1')], ['0%', '100%']);
  app.close();
});

test('a later rendering supersedes an earlier one still loading: no deck twice', async () => {
  const decks = {
    a: deckFile({ titles: { de: 'Deutsch A', en: 'English A' }, sort: 1 }),
    b: deckFile({ titles: { de: 'Deutsch B', en: 'English B' }, sort: 2 }),
  };
  const app = await openApp({ assets: deckAssets(decks), storage: { fv_lang: 'de' } });
  const w = app.window;
  await app.settle();
  // Hold the deck files of the first rendering until the second has finished.
  const realFetch = w.fetch;
  const held = [];
  let holding = true;
  w.fetch = (url, init) => {
    if (holding && /flashcards\/[ab]\.json$/.test(String(url))) {
      return new Promise((resolve) => held.push(() => resolve(realFetch(url, init))));
    }
    return realFetch(url, init);
  };
  const first = w.loadDeckList();
  await waitFor(() => held.length === 2, { message: 'the first rendering to wait for its decks' });
  holding = false;
  w.localStorage.setItem('fv_lang', 'en');
  await w.loadDeckList();
  assert.deepEqual(app.$$('.deck-title').map((t) => t.textContent), ['English A', 'English B']);
  held.forEach((release) => release());
  await first;
  await app.settle();
  assert.deepEqual(app.$$('.deck-title').map((t) => t.textContent), ['English A', 'English B']);
  app.close();
});

test('without an index, a folder listing is the deck source', async () => {
  const listing = `<html><body><h1>Index of /data/flashcards/</h1><ul>
    <li><a href="../">Parent</a></li><li><a href="index.json">index.json</a></li>
    <li><a href="./b.json">b.json</a></li><li><a href="a.json">a.json</a></li>
    <li><a href="user_custom.json">user_custom.json</a></li><li><a href="c.json">c.json</a></li>
    <li><a href="notes.txt">notes.txt</a></li></ul></body></html>`;
  const decks = {
    a: deckFile({ sort: 2, info: 'Info', items: { a0: {}, a1: {} } }),
    b: deckFile({ sort: 1 }),
    user_custom: deckFile({ sort: -1 }),
    c: { status: 404 },
  };
  const assets = deckAssets(decks, {
    index: false,
    extra: {
      'data/flashcards/index.json': { status: 404 },
      'data/flashcards/': { type: 'text/html', body: listing },
    },
  });
  const files = { ...appData({ word_progress: { a0: { lvl: 5, next: 0 }, k: { lvl: 5, next: 0 } } }), 'user_custom.json': '["k"]' };
  const app = await renderedApp({ assets, files });
  assert.deepEqual(cardIds(app), ['user_custom', 'b', 'a', 'c']);
  assert.deepEqual(['user_custom', 'b', 'a', 'c'].map((id) => cardPct(app, id)), ['0%', '0%', '50%', '0%']);
  assert.equal(app.$('.deck-card-custom'), null, 'no custom look');
  assert.equal(app.$('.info-btn'), null, 'no info buttons');
  assert.equal(card(app, 'user_custom').querySelectorAll('.sort-btn').length, 2, 'My Words has arrows here');
  app.close();

  // A saved order applies, but My Words is not pinned; ties go by listing position.
  const ordered = await renderedApp({ assets, files: { ...files, ...appData({ fv_deck_order: { a: 0, user_custom: 1 } }) } });
  assert.deepEqual(cardIds(ordered), ['a', 'b', 'user_custom', 'c']);
  ordered.close();
});

test('folder listing without decks, and a folder that cannot be read', async () => {
  const cases = [
    ['a listing without deck files', { type: 'text/html', body: '<a href="index.json">i</a><a href="x.txt">x</a>' }, 'page.decks.empty'],
    ['a folder with no listing', { status: 404 }, 'page.decks.empty'],
    ['a failed request', new Error('offline'), 'page.decks.empty_hint'],
  ];
  for (const [name, folder, key] of cases) {
    const app = await renderedApp({
      assets: { 'data/flashcards/index.json': { status: 404 }, 'data/flashcards/': folder },
    });
    const lines = app.$$('#deck-list > *');
    assert.equal(lines.length, 1, name);
    assert.ok(lines[0].classList.contains('no-decks'), name);
    assert.equal(lines[0].innerHTML, app.window.__(key), name);
    if (key === 'page.decks.empty_hint') assert.equal(lines[0].querySelector('code').textContent, 'data/flashcards/');
    app.close();
  }
});

test('an index that is not JSON leaves the list as it was', async () => {
  const app = await openApp({ assets: { 'data/flashcards/index.json': { body: '{"decks": [' } } });
  const list = app.$('#deck-list');
  list.innerHTML = '<div class="no-decks">before</div>';
  await app.window.loadDeckList();
  assert.equal(list.textContent, 'before');
  app.close();
});

test('hostile deck titles and ids are shown literally', async () => {
  const evilId = `x"' onclick=alert(1) <b>`;
  const evilTitle = `<img src=x onerror="boom()">Tom & "Jerry's"`;
  const decks = {
    [evilId]: deckFile({ titles: { de: evilTitle }, sort: 1, info: 'i' }),
    gone: { status: 404 },
  };
  const app = await renderedApp({ assets: deckAssets(decks, { titles: { gone: '<script>x()</script>"' } }) });
  const evil = card(app, evilId);
  assert.ok(evil, 'the card carries the raw id');
  assert.equal(evil.querySelector('.deck-title').textContent, evilTitle);
  assert.equal(card(app, 'gone').querySelector('.deck-title').textContent, '<script>x()</script>"');
  assert.equal(app.$$('#deck-list img, #deck-list script, #deck-list b').length, 0);
  for (const el of evil.querySelectorAll('[data-deck]')) assert.equal(el.getAttribute('data-deck'), evilId);
  assert.ok(app.$$('#deck-list [onclick]').length === 0);

  app.click(evil.querySelector('.stats-btn'));
  const fragment = app.window.location.hash.slice(1);
  assert.equal(new URLSearchParams(fragment.slice(fragment.indexOf('?') + 1)).get('deck'), evilId);
  app.close();
});

test('title, statistics and info clicks: routes, and button clicks stay on the button', async () => {
  const app = await renderedApp({ assets: deckAssets({ a1: deckFile({ info: 'i' }) }) });
  const seen = [];
  card(app, 'a1').addEventListener('click', () => seen.push('card'));
  for (const sel of ['.sort-up', '.sort-down', '.info-btn', '.stats-btn']) app.click(card(app, 'a1').querySelector(sel));
  assert.deepEqual(seen, []);
  app.window.closeDeckInfoPopup();
  assert.equal(app.window.location.hash, '#stats?deck=a1');
  app.click(card(app, 'a1').querySelector('.deck-title'));
  assert.equal(app.window.location.hash, '#trainer?deck=a1');
  app.close();
});

test('showDecks shows only the deck page and titles it', async () => {
  const app = await openApp({ assets: deckAssets({ a1: deckFile({}) }), storage: { fv_lang: 'en' } });
  app.$('#page-decks').classList.add('hidden');
  app.$('#page-stats').classList.remove('hidden');
  app.window.showDecks();
  const visible = ['page-decks', 'page-trainer', 'page-stats', 'page-settings'].filter((id) => !app.$('#' + id).classList.contains('hidden'));
  assert.deepEqual(visible, ['page-decks']);
  assert.equal(app.$('#decks-title').textContent, app.window.__('page.decks.title'));
  await waitFor(() => cardIds(app).length === 1, { message: 'the list' });
  app.close();
});
