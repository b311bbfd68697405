'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { openApp, deckAssets, deck } = require('./harness');

const plain = (v) => JSON.parse(JSON.stringify(v));

async function trainerApp(decks, opts = {}) {
  const app = await openApp({ assets: deckAssets(decks, { index: false }), ...opts });
  app.streakCalls = 0;
  app.window.updateStreak = () => { app.streakCalls++; };
  return app;
}

// Turns the card on screen and answers it, outside the previous answer's 500 ms window.
async function answer(app, correct) {
  app.clock.now += 600;
  app.window.flipCard();
  await app.window.submitAnswer(correct);
  await app.settle();
}

test('building and resuming a session', async (t) => {
  await t.test('cards sorted by next (stable), first limit taken, record written before the first card', async () => {
    const d = deck(['k1', 'k2', 'k3', 'k4', 'k5'], { k2: { next: 50 }, k4: { next: 10 } });
    const app = await trainerApp({ t: d });
    await app.openTrainer('trainer?deck=t&limit=3&mode=flash');
    const st = app.state();
    assert.deepEqual(plain(st.wordKeys), ['k1', 'k3', 'k5', 'k4', 'k2']);
    assert.deepEqual(plain(app.data()['fv_session:t:3:flash']), { cardIds: ['k1', 'k3', 'k5'], history: [], ignore: [] });
    assert.ok(['k1', 'k3', 'k5'].includes(st.currentWord));
    assert.equal(st.isFlipped, false);
    assert.ok(app.$('#flashcard'));
    app.close();
  });

  await t.test('saved progress of the mode decides the order', async () => {
    const d = deck(['a', 'b', 'c']);
    const files = { 'app_data.json': JSON.stringify({ word_progress: { a: { lvl: 1, next: 500 } }, word_progress_write: { c: { lvl: 1, next: 900 } } }) };
    const app = await trainerApp({ t: d }, { files });
    await app.openTrainer('trainer?deck=t&limit=10');
    assert.deepEqual(plain(app.state().wordKeys), ['b', 'c', 'a']);
    assert.equal(app.state().items.a.lvl, 1);
    await app.openTrainer('trainer?deck=t&limit=10&mode=write');
    assert.deepEqual(plain(app.state().wordKeys), ['a', 'b', 'c']);
    app.close();
  });

  await t.test('resume keeps stored order, drops keys the deck lost, keeps history and ignore as stored', async () => {
    const d = deck(['a', 'b', 'c']);
    const rec = { cardIds: ['c', 'gone', 'a'], history: ['gone'], ignore: ['gone', 'c'] };
    const app = await trainerApp({ t: d }, { files: { 'app_data.json': JSON.stringify({ 'fv_session:t:10:flash': rec }) } });
    await app.openTrainer('trainer?deck=t&limit=10&mode=flash');
    const st = app.state();
    assert.deepEqual(plain(st.sessionCards), ['c', 'a']);
    assert.deepEqual(plain(st.history), ['gone']);
    assert.deepEqual(plain(st.ignore), ['gone', 'c']);
    assert.equal(st.currentWord, 'a', 'c is held back while another card remains');
    assert.equal(app.$('.progress-text').textContent.split(' ').slice(0, 3).join(' '), '0 / 2');
    app.close();
  });

  await t.test('a record without cardIds, a small deck, other mode values', async () => {
    const d = deck(['a', 'b']);
    const app = await trainerApp({ t: d }, { files: { 'app_data.json': JSON.stringify({ 'fv_session:t:10:flash': { history: ['a'] } }) } });
    await app.openTrainer('trainer?deck=t&limit=10');
    assert.deepEqual(plain(app.data()['fv_session:t:10:flash']), { cardIds: ['a', 'b'], history: [], ignore: [] });
    await app.openTrainer('trainer?deck=t&limit=10&mode=cards');
    assert.ok(app.data()['fv_session:t:10:cards']);
    await answer(app, true);
    assert.ok(app.data().word_progress[app.state().history[0]]);
    assert.equal(app.data().word_progress_write, undefined);
    app.close();
  });
});

test('picking the next card', async (t) => {
  const app = await trainerApp({});
  t.after(() => app.close());
  const w = app.window;
  const state = (mode, cards, history, ignore) => ({ mode, sessionCards: cards, history, ignore, currentWord: null, isFlipped: true });
  const pickAll = (s) => [0, 0.34, 0.67, 0.99].map((r) => { w.Math.random = () => r; return w.pickNextCard(s); });

  const cases = [
    // mode, session list, history, ignore, every pick possible
    ['flash', ['a', 'b', 'c', 'd'], ['a'], ['b', 'c'], ['d']],
    ['flash', ['a', 'b', 'c'], [], ['a', 'a', 'c'], ['b']],
    ['flash', ['a', 'b', 'c'], ['a', 'c'], ['b', 'b'], ['b']],
    ['flash', ['a', 'b', 'c'], [], ['c', 'b', 'a'], ['a']],
    ['flash', ['a', 'b', 'c'], [], [], ['a', 'b', 'c']],
    ['write', ['a', 'b', 'c'], ['b'], ['a', 'c'], ['a', 'c']],
  ];
  for (const [mode, cards, history, ignore, expected] of cases) {
    const s = state(mode, cards, history, ignore);
    assert.deepEqual([...new Set(pickAll(s))].sort(), expected, JSON.stringify([mode, cards, history, ignore]));
    assert.equal(s.isFlipped, false);
  }
  assert.equal(w.pickNextCard(state('flash', ['a'], ['a'], [])), null);
  delete w.Math.random;
});

test('flash answers: ignore list, duplicates, the 500 ms guard', async (t) => {
  const keys = ['a', 'b', 'c', 'd', 'e'];
  const app = await trainerApp({ t: deck(keys) });
  t.after(() => app.close());
  const w = app.window;
  w.Math.random = () => 0;
  await app.openTrainer('trainer?deck=t&limit=10');

  await t.test('four different misses keep the last three; sounds and records follow', async () => {
    const missed = [];
    for (let i = 0; i < 4; i++) {
      missed.push(app.state().currentWord);
      await answer(app, false);
    }
    assert.deepEqual(missed, ['a', 'b', 'c', 'd']);
    assert.deepEqual(plain(app.state().ignore), ['b', 'c', 'd']);
    assert.equal(app.state().currentWord, 'a', 'a released from ignore');
    assert.deepEqual(plain(app.data()['fv_session:t:10:flash'].ignore), ['b', 'c', 'd']);
    assert.deepEqual(plain(app.data().word_progress.a), { lvl: 0, next: Math.floor(app.clock.now / 1000) - 2 });
    assert.equal(app.sounds.filter((s) => s.src === 'sounds/wrong.wav').length, 4);
    assert.equal(app.streakCalls, 4);
  });

  await t.test('a right answer leaves ignore and enters history once', async () => {
    await answer(app, true);
    const st = app.state();
    assert.deepEqual(plain(st.history), ['a']);
    assert.equal(app.$('.progress-text').textContent.split(' ').slice(0, 3).join(' '), '1 / 5');
    // Drawn at the width it had, it moves to the new one a frame later.
    await app.waitFor(() => app.$('.progress-fill').style.width === '20%', { message: 'the bar to move' });
  });

  await t.test('double answer within 500 ms: only the first counts', async () => {
    const word = app.state().currentWord;
    app.clock.now += 600;
    w.flipCard();
    const first = w.submitAnswer(true);
    const second = w.submitAnswer(true);
    await Promise.all([first, second]);
    await app.settle();
    assert.equal(app.state().items[word].lvl, 1);
    // Completed, but still inside the window of the first answer.
    app.clock.now += 100;
    w.flipCard();
    await w.submitAnswer(true);
    assert.equal(app.state().history.length, 2);
    app.clock.now += 400;
    await w.submitAnswer(true);
    assert.equal(app.state().history.length, 3);
  });

  await t.test('an answer before the turn changes nothing and opens a new window', async () => {
    app.clock.now += 600;
    await app.settle();
    const st = app.state();
    const word = st.currentWord;
    const before = JSON.stringify(app.data());
    await w.submitAnswer(true);
    assert.equal(JSON.stringify(app.data()), before);
    assert.equal(st.currentWord, word);
    w.flipCard();
    app.clock.now += 499;
    await w.submitAnswer(true);
    assert.ok(!st.history.includes(word));
    app.clock.now += 1;
    await w.submitAnswer(true);
    assert.ok(st.history.includes(word));
  });

  await t.test('the only remaining card missed twice stands twice in ignore and is shown again', async () => {
    await app.settle();
    const st = app.state();
    const last = st.sessionCards.find((k) => !st.history.includes(k));
    assert.equal(st.sessionCards.filter((k) => !st.history.includes(k)).length, 1);
    await answer(app, false);
    await answer(app, false);
    assert.equal(app.state().currentWord, last);
    assert.deepEqual(plain(app.state().ignore).slice(-2), [last, last]);
    assert.ok(app.$('#flashcard') && app.$('#controls').classList.contains('hidden'));
  });
});

test('finishing: sound once, record deleted, finish screen, again builds a new session', async () => {
  const app = await trainerApp({ t: deck(['a', 'b', 'c']) });
  app.window.Math.random = () => 0;
  await app.openTrainer('trainer?deck=t&limit=2');
  await answer(app, true);
  await answer(app, true);
  assert.equal(app.sounds.filter((s) => s.src === 'sounds/finish.wav').length, 1);
  assert.ok(!('fv_session:t:2:flash' in app.data()));
  assert.deepEqual(Object.keys(app.data().word_progress).sort(), ['a', 'b']);
  assert.ok(app.$('.finished-box'));
  assert.equal(app.$('.progress-bar'), null);
  assert.equal(app.$('.abort-btn'), null);
  assert.ok(app.state(), 'a finish leaves the session state');
  app.click('.finished-box .session-btn:last-of-type');
  await app.settle();
  assert.match(app.window.location.hash, /^#trainer\?deck=t&limit=2&mode=flash&t=\d+$/);
  assert.ok(await app.waitFor(() => app.data()['fv_session:t:2:flash'] && app.$('#flashcard')));
  assert.deepEqual(plain(app.data()['fv_session:t:2:flash']).cardIds, ['c', 'a']);
  assert.equal(app.sounds.filter((s) => s.src === 'sounds/finish.wav').length, 1);
  app.close();
});

test('a resumed session with every card done finishes at once; an empty deck too', async () => {
  const rec = { cardIds: ['a'], history: ['a'], ignore: [] };
  const app = await trainerApp({ t: deck(['a']), e: { _metadata: { titles: {} }, items: {} } },
    { files: { 'app_data.json': JSON.stringify({ 'fv_session:t:10:flash': rec }) } });
  await app.openTrainer('trainer?deck=t&limit=10');
  assert.ok(app.$('.finished-box'));
  await app.openTrainer('trainer?deck=e&limit=10');
  assert.ok(app.$('.finished-box'));
  assert.deepEqual(app.data(), {});
  assert.equal(app.sounds.filter((s) => s.src === 'sounds/finish.wav').length, 2);
  app.close();
});

test('aborting asks first; confirmed, the record goes and the deck list shows', async () => {
  const app = await trainerApp({ t: deck(['a', 'b']) });
  await app.openTrainer('trainer?deck=t&limit=10');
  await answer(app, true);
  app.click('.abort-btn');
  await app.settle();
  app.click('#confirm-cancel');
  await app.settle();
  assert.ok(app.state());
  assert.ok(app.data()['fv_session:t:10:flash']);
  assert.ok(app.$('#flashcard'));
  const writes = app.bridge.callsOf('write_data_file').length;

  app.click('.abort-btn');
  await app.settle();
  app.click('#confirm-ok');
  await app.settle();
  assert.equal(app.state(), null);
  assert.ok(['', '#'].includes(app.window.location.hash));
  assert.equal(app.bridge.callsOf('write_data_file').length, writes + 1);
  assert.deepEqual(Object.keys(app.data()), ['word_progress']);
  app.close();
});

test('an answer is one write of the document holding its progress and its session record', async () => {
  // Flash answers store in the session mode's store; writing answers in the writing store.
  for (const mode of ['flash', 'write']) {
    const app = await trainerApp({ t: deck(['a', 'b']) });
    app.window.Math.random = () => 0;
    await app.openTrainer('trainer?deck=t&limit=10&mode=' + mode);
    const before = app.bridge.callsOf('write_data_file').length;
    if (mode === 'flash') {
      await answer(app, true);
    } else {
      app.$('#write-input').value = 'a';
      await app.window.checkWritingAnswer();
      await app.settle();
    }
    const written = app.bridge.callsOf('write_data_file').slice(before);
    assert.equal(written.length, 1, mode);
    const doc = JSON.parse(written[0].args.contents);
    assert.equal(doc[mode === 'write' ? 'word_progress_write' : 'word_progress'].a.lvl, 1, mode);
    assert.deepEqual(doc['fv_session:t:10:' + mode], { cardIds: ['a', 'b'], history: ['a'], ignore: [] }, mode);
    assert.equal(app.streakCalls, 1, mode);
    app.close();
  }
});

test('a failed save is not reported as stored; the card stays usable', async () => {
  const app = await trainerApp({ t: deck(['a', 'b']) });
  app.window.Math.random = () => 0;
  await app.openTrainer('trainer?deck=t&limit=10');
  app.bridge.fail.write_data_file = 'write: No space left on device (os error 28)';
  await answer(app, true);
  const line = app.console.find((l) => l.text.startsWith('submitAnswer failed:'));
  assert.ok(line, 'console line');
  assert.match(line.text, /No space left/);
  assert.equal(app.state().currentWord, 'a');
  assert.equal(app.$('.card-front').textContent, 'de:a');
  assert.ok(!app.$('.card-back').classList.contains('hidden'));
  assert.ok(!app.$('#controls').classList.contains('hidden'));
  assert.equal(app.streakCalls, 0);
  assert.equal(app.$('.progress-text').textContent.split(' ')[0], '0');
  assert.equal(app.data().word_progress, undefined);
  assert.deepEqual(app.data()['fv_session:t:10:flash'].history, [], 'neither half of the answer is stored');

  delete app.bridge.fail.write_data_file;
  app.clock.now += 600;
  await app.window.submitAnswer(true);
  await app.settle();
  assert.ok(app.data().word_progress.a);
  assert.deepEqual(app.data()['fv_session:t:10:flash'].history, ['a']);
  assert.equal(app.state().currentWord, 'b');
  assert.equal(app.streakCalls, 1);
  app.close();
});

test('a finish whose record cannot be deleted still shows the finish screen', async () => {
  const app = await trainerApp({ t: deck(['a']) });
  await app.openTrainer('trainer?deck=t&limit=10');
  app.bridge.handlers.write_data_file = (args, b) => {
    if (!args.contents.includes('fv_session:')) throw 'write: Input/output error (os error 5)';
    b.files[args.filename] = args.contents;
    return null;
  };
  await answer(app, true);
  assert.ok(app.console.some((l) => l.text.startsWith('finishSession failed:')));
  assert.ok(app.$('.finished-box'));
  assert.equal(app.data().word_progress.a.lvl, 1);
  assert.ok(app.data()['fv_session:t:10:flash'], 'left behind; reopening finishes it again');
  assert.equal(app.console.filter((l) => l.text.startsWith('submitAnswer failed:')).length, 0);
  app.close();
});

test('leaving without aborting keeps the session; coming back resumes it; another count is another session', async () => {
  const app = await trainerApp({ t: deck(['a', 'b', 'c']) });
  app.window.Math.random = () => 0;
  await app.openTrainer('trainer?deck=t&limit=10&mode=flash&t=1');
  await answer(app, true);
  await app.openTrainer('');
  assert.ok(!app.$('#page-decks').classList.contains('hidden'));
  assert.deepEqual(app.data()['fv_session:t:10:flash'].history, ['a']);
  await app.openTrainer('trainer?deck=t&limit=10&mode=flash&t=2');
  assert.deepEqual(plain(app.state().history), ['a']);
  assert.equal(app.state().currentWord, 'b');
  assert.equal(app.$('.progress-text').textContent.split(' ').slice(0, 3).join(' '), '1 / 3');
  await app.openTrainer('trainer?deck=t&limit=2&mode=flash&t=3');
  assert.deepEqual(plain(app.state().history), []);
  assert.ok(app.data()['fv_session:t:10:flash'] && app.data()['fv_session:t:2:flash']);
  app.close();
});
