'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { openApp, deckAssets, deck } = require('./harness');

const plain = (v) => JSON.parse(JSON.stringify(v));

const d1 = deck(['Olá', 'Sim', 'Pai']);
const d2 = deck(['Sim', 'Não', 'pai']);
d2.items['Sim'].de = 'Ja (aus d2)';
const DECKS = {
  index: { decks: [{ file: 'd1.json', title: 'D1' }, { file: 'user_custom.json', title: 'My Words' }, { file: 'd2.json', title: 'D2' }] },
  d1: d1,
  d2: { items: d2.items }, // the same without metadata
  user_custom: { _metadata: { titles: { de: 'Meine Wörter', en: 'My Words' }, sort: -1 }, items: {} },
};

async function customApp(list, opts = {}) {
  const files = { ...(opts.files || {}) };
  if (list) files['user_custom.json'] = JSON.stringify(list);
  const app = await openApp({ assets: deckAssets({ ...DECKS, ...(opts.decks || {}) }, { index: false, extra: opts.extra }), files });
  app.window.Math.random = () => 0;
  return app;
}

test('assembling the personal deck', async (t) => {
  await t.test('first deck in index order wins; keys no deck holds are left out; order by deck, then list', async () => {
    const app = await customApp(null);
    await app.settle();
    const items = plain(await app.window.buildCustomItems(['Não', 'missing', 'Sim', 'Olá']));
    assert.deepEqual(Object.keys(items), ['Sim', 'Olá', 'Não']);
    assert.equal(items['Sim'].de, 'de:Sim');
    assert.equal(items['Não'].de, 'de:Não');
    const fetched = app.fetches.length;
    assert.deepEqual(plain(await app.window.buildCustomItems([])), {});
    assert.equal(app.fetches.length, fetched, 'an empty list fetches nothing');
    app.close();
  });

  await t.test('a failure anywhere gives an empty deck; a deck answering not-found is skipped', async () => {
    const cases = [
      [{ index: { status: 500 } }, {}],
      [{ index: { body: 'not json' } }, {}],
      [{ d2: { body: '{"items":' } }, {}],
      [{ d1: { status: 404 } }, { 'Sim': 'Ja (aus d2)', 'Não': 'de:Não' }],
    ];
    for (const [extra, expected] of cases) {
      const app = await customApp(null, { decks: extra });
      const items = await app.window.buildCustomItems(['Sim', 'Não']);
      assert.deepEqual(Object.fromEntries(Object.entries(items).map(([k, v]) => [k, v.de])), expected, JSON.stringify(extra));
      app.close();
    }
  });

  await t.test('the trainer counts and trains the assembled items with their progress', async () => {
    const app = await customApp(['pai', 'Sim', 'missing'], { files: { 'app_data.json': JSON.stringify({ word_progress: { pai: { lvl: 3, next: 5 } } }) } });
    await app.openTrainer('trainer?deck=user_custom');
    assert.equal(app.$('.setup-box h1').textContent, 'Meine Wörter');
    app.click('.setup-box [data-mode="flash"]');
    assert.match(app.$('.setup-box').textContent, /2 /);
    await app.openTrainer('trainer?deck=user_custom&limit=2&mode=flash');
    assert.deepEqual(plain(app.state().sessionCards), ['Sim', 'pai']);
    assert.equal(app.state().items.pai.lvl, 3);
    app.close();
  });
});

test('adding the card on screen to My Words', async () => {
  const app = await customApp(null);
  await app.openTrainer('trainer?deck=d1&limit=10');
  assert.equal(app.state().currentWord, 'Olá');
  const star = app.$('#flashcard .bookmark-btn');
  assert.equal(star.textContent, '\u2B50');
  assert.ok(!star.classList.contains('remove-btn'));
  app.click(star);
  await app.settle();
  assert.deepEqual(app.bridge.json('user_custom.json'), ['Olá']);
  assert.equal(app.$('#flashcard .bookmark-btn'), null, 'star removed');
  assert.equal(app.state().isFlipped, false, 'the card did not turn');
  assert.equal(app.data()['word_progress'], undefined);
  assert.equal(app.effects().length, 0);

  // Already listed (saved from elsewhere meanwhile): nothing is written.
  const writes = app.bridge.callsOf('write_data_file').length;
  await app.window.addToCustomList();
  assert.equal(app.bridge.callsOf('write_data_file').length, writes);
  assert.deepEqual(app.bridge.json('user_custom.json'), ['Olá']);

  // A listed key shown again in an ordinary deck has no bookmark button.
  await app.openTrainer('trainer?deck=d1&limit=1');
  assert.equal(app.state().currentWord, 'Olá');
  assert.equal(app.$('#flashcard .bookmark-btn'), null);
  app.close();
});

test('a failed list save while adding is logged and changes nothing', async () => {
  const app = await customApp(['Sim']);
  await app.openTrainer('trainer?deck=d1&limit=10');
  app.bridge.fail.write_data_file = 'write: Read-only file system (os error 30)';
  app.click('#flashcard .bookmark-btn');
  await app.settle();
  assert.ok(app.console.some((l) => l.text.startsWith('addToCustomList failed:')));
  assert.ok(app.$('#flashcard .bookmark-btn'));
  assert.deepEqual(app.bridge.json('user_custom.json'), ['Sim']);
  app.close();
});

test('removing the card on screen from My Words while training the list', async () => {
  const app = await customApp(['Olá', 'Sim']);
  await app.openTrainer('trainer?deck=user_custom&limit=10');
  assert.equal(app.state().currentWord, 'Olá');
  const bin = app.$('#flashcard .bookmark-btn.remove-btn');
  assert.equal(bin.textContent, '\u{1F5D1}');
  app.bridge.calls.length = 0;
  app.click(bin);
  await app.settle();
  assert.deepEqual(app.bridge.json('user_custom.json'), ['Sim']);
  assert.deepEqual(app.bridge.callsOf('write_data_file').map((c) => c.args.filename), ['user_custom.json', 'app_data.json']);
  assert.deepEqual(app.data()['fv_session:user_custom:10:flash'], { cardIds: ['Sim'], history: [], ignore: [] });
  assert.equal(app.state().currentWord, 'Sim');
  assert.equal(app.$('.progress-text').textContent.split(' ').slice(0, 3).join(' '), '0 / 1');
  assert.equal(app.effects().length, 0);
  assert.equal(app.data().word_progress, undefined);

  // Turned first: still works; the last card ends the session.
  app.click('#flashcard');
  app.click('#flashcard .remove-btn');
  await app.settle();
  assert.deepEqual(app.bridge.json('user_custom.json'), []);
  assert.ok(app.$('.finished-box'));
  assert.deepEqual(app.effects(), ['sounds/finish.wav']);
  assert.ok(!('fv_session:user_custom:10:flash' in app.data()));
  app.close();
});

test('a failed list save while removing leaves list and session alone', async () => {
  const app = await customApp(['Olá', 'Sim']);
  await app.openTrainer('trainer?deck=user_custom&limit=10');
  app.bridge.fail.write_data_file = 'write: Read-only file system (os error 30)';
  app.click('#flashcard .remove-btn');
  await app.settle();
  assert.ok(app.console.some((l) => l.text.startsWith('removeFromCustomList failed:')));
  assert.deepEqual(plain(app.state().sessionCards), ['Olá', 'Sim']);
  assert.equal(app.state().currentWord, 'Olá');
  assert.ok(app.$('#flashcard .remove-btn'));
  app.close();
});
