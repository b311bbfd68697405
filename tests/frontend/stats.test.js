'use strict';
const test = require('node:test');
const assert = require('node:assert');
const { openApp, waitFor, deckFile, deckAssets, appData } = require('./harness');

const NOW_MS = Date.UTC(2026, 11, 16, 10, 0, 0);
const NOW = Math.floor(NOW_MS / 1000);

// Shows the statistics route and waits until the page has left its loading line.
async function showStatsRoute(app, fragment) {
  const w = app.window;
  w.location.hash = '#' + fragment;
  await w.showStats();
  await app.settle();
  await waitFor(() => app.$('#stats-content .stats-container') || app.$('#stats-content .session-btn'), { message: 'the statistics' });
  await app.wait(80); // the bars take their widths a frame later
}

function readStats(app) {
  const root = app.$('#stats-content');
  const number = (cls) => Number(root.querySelector(`.stat-box${cls} .stat-value`).textContent);
  return {
    total: number(':not(.due):not(.learned):not(.learning)'),
    due: number('.due'),
    learned: number('.learned'),
    learning: number('.learning'),
    counts: [...root.querySelectorAll('.bar-count')].map((c) => Number(c.textContent)),
    widths: [...root.querySelectorAll('.bar-fill')].map((f) => parseFloat(f.style.width)),
  };
}

const keys = (n, item = {}) => Object.fromEntries(Array.from({ length: n }, (_, i) => [`w${i}`, item]));

test('counters and level bars', async (t) => {
  const cases = [
    {
      name: 'a fresh deck of 50 cards',
      items: keys(50),
      expect: { total: 50, due: 50, learned: 0, learning: 0, counts: [50, 0, 0, 0, 0, 0], widths: [100, 0, 0, 0, 0, 0] },
    },
    {
      name: 'a card at level 7 counts as mastered and learned',
      items: keys(2),
      flash: { w0: { lvl: 7, next: NOW + 1209600 } },
      expect: { total: 2, due: 1, learned: 1, learning: 0, counts: [1, 0, 0, 0, 0, 1], widths: [50, 0, 0, 0, 0, 50] },
    },
    {
      name: 'a card missed a moment ago is new and due',
      items: keys(2),
      flash: { w0: { lvl: 0, next: NOW }, w1: { lvl: 2, next: NOW + 1 } },
      expect: { total: 2, due: 1, learned: 0, learning: 1, counts: [1, 0, 1, 0, 0, 0], widths: [50, 0, 50, 0, 0, 0] },
    },
    {
      name: "the deck file's levels and due times hold where no record exists",
      items: { a: { lvl: 3, next: NOW + 60 }, b: {}, c: { lvl: 4, next: 0 } },
      flash: { b: { lvl: 1, next: NOW - 5 } },
      expect: { total: 3, due: 2, learned: 0, learning: 3, counts: [0, 1, 0, 1, 1, 0] },
    },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const app = await openApp({
        now: NOW_MS,
        assets: deckAssets({ d: deckFile({ items: c.items }) }),
        files: appData({ word_progress: c.flash || {} }),
      });
      await showStatsRoute(app, 'stats?deck=d');
      const got = readStats(app);
      if (!c.expect.widths) delete got.widths;
      assert.deepEqual(got, c.expect);
      app.close();
    });
  }
});

test('three cards with one at level 1: the bar is a third of the track, unrounded', async () => {
  const app = await openApp({
    now: NOW_MS,
    assets: deckAssets({ d: deckFile({ items: keys(3) }) }),
    files: appData({ word_progress: { w1: { lvl: 1, next: NOW + 60 } } }),
  });
  await showStatsRoute(app, 'stats?deck=d');
  const fills = app.$$('.bar-fill');
  assert.ok(Math.abs(parseFloat(fills[1].style.width) - 100 / 3) < 1e-9, fills[1].style.width);
  assert.notEqual(fills[1].style.width, '33%');
  const colours = fills.map((f) => f.style.background);
  assert.deepEqual(colours, app.window.eval('LEVEL_COLORS').map(hexToRgb));
  assert.deepEqual([...app.window.eval('LEVEL_COLORS')], ['#cfd8dc', '#ffab91', '#ffe082', '#a5d6a7', '#81c784', '#4caf50']);
  app.close();
});

function hexToRgb(hex) {
  const [r, g, b] = [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16));
  return `rgb(${r}, ${g}, ${b})`;
}

test('level bars move from the widths they had: a first showing from nothing, a tab switch from the other tab', async () => {
  const app = await openApp({
    now: NOW_MS,
    assets: deckAssets({ d: deckFile({ items: keys(4) }) }),
    files: appData({ word_progress_write: { w0: { lvl: 5, next: NOW + 1209600 } } }),
  });
  const widths = () => app.$$('.bar-fill').map((f) => f.style.width);
  // Frames come when the test says so.
  let frames = [];
  app.window.requestAnimationFrame = (fn) => frames.push(fn);
  const nextFrame = () => {
    const due = frames;
    frames = [];
    due.forEach((fn) => fn());
  };
  app.window.location.hash = '#stats?deck=d';
  await waitFor(() => app.$('.bar-fill'), { message: 'the bars' });
  assert.deepEqual(widths(), ['0%', '0%', '0%', '0%', '0%', '0%'], 'drawn empty first');
  nextFrame();
  assert.equal(widths()[0], '0%', 'one frame drawn as it was');
  nextFrame();
  assert.deepEqual(widths(), ['100%', '0%', '0%', '0%', '0%', '0%']);

  app.window.location.hash = '#stats?deck=d&mode=write';
  await waitFor(() => app.$('.stats-mode-tab.active[data-mode="write"]'), { message: 'the write tab' });
  assert.deepEqual(widths(), ['100%', '0%', '0%', '0%', '0%', '0%'], 'from the flash tab\'s widths');
  nextFrame();
  nextFrame();
  assert.deepEqual(widths(), ['75%', '0%', '0%', '0%', '0%', '25%']);
  app.close();
});

test('the empty personal deck shows zeros and still offers studying', async () => {
  const app = await openApp({
    now: NOW_MS,
    assets: deckAssets({ user_custom: deckFile({ titles: { de: 'Meine Wörter' }, sort: -1, items: { stray: { lvl: 5 } } }) }),
    files: { 'user_custom.json': '[]' },
  });
  await showStatsRoute(app, 'stats?deck=user_custom');
  assert.deepEqual(readStats(app), {
    total: 0, due: 0, learned: 0, learning: 0, counts: [0, 0, 0, 0, 0, 0], widths: [0, 0, 0, 0, 0, 0],
  });
  assert.equal(app.$('.stats-header h1').textContent, 'Meine Wörter');
  app.click('.train-link');
  assert.equal(app.window.location.hash, '#trainer?deck=user_custom&mode=flash');
  app.close();
});

test('the write tab reads only the writing store', async () => {
  const app = await openApp({
    now: NOW_MS,
    assets: deckAssets({ d: deckFile({ items: keys(3) }) }),
    files: appData({
      word_progress: { w0: { lvl: 5, next: NOW + 1209600 } },
      word_progress_write: { w1: { lvl: 3, next: NOW + 86400 } },
    }),
    storage: { fv_lang: 'en' },
  });
  await showStatsRoute(app, 'stats?deck=d&mode=write');
  assert.deepEqual(readStats(app).counts, [2, 0, 0, 1, 0, 0]);
  const tabs = app.$$('.stats-mode-tab');
  assert.deepEqual(tabs.map((b) => [b.textContent, b.classList.contains('active')]),
    [['Flashcards', false], ['Writing exercise', true]]);
  app.click(tabs[0]);
  assert.equal(app.window.location.hash, '#stats?deck=d&mode=flash');
  app.click('.train-link');
  assert.equal(app.window.location.hash, '#trainer?deck=d&mode=write');
  app.click('.back-btn');
  assert.equal(app.window.location.hash, '');
  app.close();
});

test('a hand-written mode reads the flash store and marks no tab', async () => {
  const app = await openApp({
    now: NOW_MS,
    assets: deckAssets({ d: deckFile({ items: keys(2) }) }),
    files: appData({ word_progress: { w0: { lvl: 5, next: 0 } }, word_progress_write: { w1: { lvl: 5, next: 0 } } }),
  });
  await showStatsRoute(app, 'stats?deck=d&mode=quiz');
  assert.deepEqual(readStats(app).counts, [1, 0, 0, 0, 0, 1]);
  assert.equal(app.$$('.stats-mode-tab.active').length, 0);
  app.close();
});

test('a missing deck shows the error line; a route without a deck opens the deck list', async () => {
  const app = await openApp({ assets: deckAssets({ gone: { status: 404 } }) });
  await showStatsRoute(app, 'stats?deck=gone');
  const line = app.$('#stats-content .no-decks');
  assert.ok(line.textContent.startsWith(app.window.__('page.stats.error') + ' '));
  assert.equal(line.querySelector('.session-btn').textContent, app.window.__('common.back'));
  app.click('.session-btn');
  assert.equal(app.window.location.hash, '');

  app.window.location.hash = '#stats?mode=write';
  await app.window.showStats();
  assert.equal(app.window.location.hash, '');
  app.close();
});

test('hostile deck title and id on the statistics page', async () => {
  const evilId = `q"<i>'x`;
  const evilTitle = `<img src=x onerror="boom()">A & "B"`;
  const app = await openApp({ assets: deckAssets({ [evilId]: deckFile({ titles: { de: evilTitle }, items: keys(1) }) }) });
  await showStatsRoute(app, 'stats?deck=' + encodeURIComponent(evilId));
  assert.equal(app.$('.stats-header h1').textContent, evilTitle);
  assert.equal(app.$$('#stats-content img, #stats-content i').length, 0);
  app.click('.train-link');
  const fragment = app.window.location.hash.slice(1);
  assert.equal(new URLSearchParams(fragment.slice(fragment.indexOf('?') + 1)).get('deck'), evilId);
  app.close();
});

test('of two overlapping renderings the later one stays, however slow the earlier', async () => {
  const app = await openApp({
    now: NOW_MS,
    assets: deckAssets({ d: deckFile({ items: keys(2) }) }),
    files: appData({ word_progress: { w0: { lvl: 5, next: 0 } } }),
  });
  const w = app.window;
  await app.settle();
  const realFetch = w.fetch;
  let release;
  w.fetch = (url, init) => {
    w.fetch = realFetch;
    return new Promise((resolve) => { release = () => resolve(realFetch(url, init)); });
  };
  w.location.hash = '#stats?deck=d&mode=flash';
  const slow = w.showStats();
  w.location.hash = '#stats?deck=d&mode=write';
  await w.showStats();
  release();
  await slow;
  await app.settle();
  assert.equal(app.$('.stats-mode-tab.active').dataset.mode, 'write');
  assert.deepEqual(readStats(app).counts, [2, 0, 0, 0, 0, 0]);
  app.close();
});
