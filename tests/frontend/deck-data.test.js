'use strict';
// Every reader of a deck file takes the same cards from it: the deck list,
// the trainer and the statistics page, for each form a deck file can have.
const test = require('node:test');
const assert = require('node:assert');
const { openApp, waitFor, deckAssets } = require('./harness');

async function deckListTitle(app, id) {
  await app.window.loadDeckList();
  const card = app.$$('#deck-list .deck-card').find((c) => c.dataset.deckId === id);
  return card.querySelector('.deck-title').textContent;
}

// The card count the trainer offers, or 'error' for its error line.
async function trainerCount(app, id) {
  app.window.location.hash = '#trainer?deck=' + encodeURIComponent(id);
  await app.window.showTrainer();
  if (app.$('#trainer-content .no-decks')) return 'error';
  app.click('.setup-box [data-mode="flash"]');
  return Number(app.$('.setup-box [data-count]:last-child').dataset.count);
}

// The statistics page's total, or 'error' for its error line.
async function statsTotal(app, id) {
  app.window.location.hash = '#stats?deck=' + encodeURIComponent(id);
  await app.window.showStats();
  await waitFor(() => app.$('#stats-content .stats-container') || app.$('#stats-content .session-btn'), { message: 'the statistics' });
  const box = app.$('#stats-content .stat-box .stat-value');
  return box ? Number(box.textContent) : 'error';
}

test('deck-file forms: one reading in the deck list, the trainer and the statistics', async (t) => {
  const cases = [
    // name, deck file, deck-list title, cards in the trainer and the statistics
    ['full form', { _metadata: { titles: { de: 'Voll' } }, items: { a: {}, b: {} } }, 'Voll', 2],
    ['bare form: the file is the cards, titled by its id', { a: { de: 'A' }, b: {}, c: {} }, 'd', 3],
    ['empty items', { _metadata: { titles: { de: 'Leer' } }, items: {} }, 'Leer', 0],
    ['items that are text: no cards, not the metadata as cards', { _metadata: { titles: { de: 'Text' } }, items: 'a,b' }, 'Text', 0],
    ['items that are a list: no cards', { _metadata: { titles: { de: 'Liste' } }, items: ['a'] }, 'Liste', 0],
    ['a file that is not an object is no deck', [{ a: {} }], 'Index-Titel', 'error'],
  ];
  for (const [name, file, title, cards] of cases) {
    await t.test(name, async () => {
      const app = await openApp({ assets: deckAssets({ d: file }, { titles: { d: 'Index-Titel' } }) });
      try {
        assert.equal(await deckListTitle(app, 'd'), title, 'deck list');
        assert.equal(await trainerCount(app, 'd'), cards, 'trainer');
        assert.equal(await statsTotal(app, 'd'), cards, 'statistics');
      } finally {
        app.close();
      }
    });
  }
});

test('a deck id is encoded alike by every reader', async () => {
  const id = 'q?1#2';
  const app = await openApp({ assets: deckAssets({ [id]: { _metadata: { titles: { de: 'Frage' } }, items: { a: {} } } }) });
  assert.equal(await deckListTitle(app, id), 'Frage');
  assert.equal(await trainerCount(app, id), 1);
  assert.equal(await statsTotal(app, id), 1);
  const deckFetches = [...new Set(app.fetches.map((f) => f.path).filter((p) => p.startsWith('data/flashcards/q')))];
  assert.deepEqual(deckFetches, ['data/flashcards/q%3F1%232.json']);
  app.close();
});
