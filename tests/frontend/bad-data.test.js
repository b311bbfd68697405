'use strict';
// Data files and browser-storage entries that are damaged, of the wrong shape,
// unreadable or very large: the app starts, shows its defaults, renders the
// statistics and still trains and saves.
const test = require('node:test');
const assert = require('node:assert/strict');
const { openApp, deckAssets, deck } = require('./harness');

const KEYS = ['Olá', 'Sim', 'Pai'];
const DECKS = {
  index: {
    decks: [{ file: 't.json', title: 'T' }, { file: 'u.json', title: 'U' }, { file: 'user_custom.json', title: 'My Words' }],
  },
  t: deck(KEYS),
  u: { _metadata: { titles: { de: 'Zweites' }, sort: 2 }, items: deck(['Não']).items },
  user_custom: { _metadata: { titles: { de: 'Meine Wörter', en: 'My Words' }, sort: -1 }, items: {} },
};
const TITLES = ['Meine Wörter', 'Testdeck', 'Zweites'];
const SESSION = 'fv_session:t:3:flash';

// A data file the host cannot read until a write replaces it (the host writes
// a fresh file, which reads fine afterwards).
function unreadable(filename, error) {
  return (bridge) => {
    let broken = true;
    bridge.handlers.read_data_file = ({ filename: name }) => {
      if (name === filename && broken) throw error;
      if (!(name in bridge.files)) throw 'read: No such file or directory (os error 2)';
      return bridge.files[name];
    };
    bridge.handlers.write_data_file = ({ filename: name, contents }) => {
      if (name === filename) broken = false;
      bridge.files[name] = contents;
      return null;
    };
  };
}

async function badApp({ files = {}, storage, setup } = {}) {
  const app = await openApp({ assets: deckAssets(DECKS, { index: false }), files, storage, setupBridge: setup });
  app.window.Math.random = () => 0;
  return app;
}

// Start page, statistics of a deck and of My Words, then one answer in a
// short flash-card session. Returns the answered word.
async function journey(app, { right = true } = {}) {
  await app.waitFor(() => app.$$('.deck-card').length === 3);
  assert.deepEqual(app.$$('.deck-title').map((t) => t.textContent).sort(), TITLES);
  for (const label of app.$$('.progress-label')) assert.match(label.textContent, /^(\d|[1-9]\d|100)%$/);

  await app.navigate('stats?deck=t');
  assert.ok(await app.waitFor(() => app.$('.stats-header h1')), 'statistics drawn');
  assert.equal(app.$('.stat-box .stat-value').textContent, '3');
  const levels = app.$$('.bar-count').map((c) => Number(c.textContent));
  assert.equal(levels.reduce((a, b) => a + b, 0), 3, 'every card on one level');
  await app.navigate('stats?deck=user_custom');
  assert.ok(await app.waitFor(() => app.$('.stats-header h1') && app.$('.stats-header h1').textContent === 'Meine Wörter'));

  await app.openTrainer('trainer?deck=t&limit=3&mode=flash&t=1');
  assert.ok(await app.waitFor(() => app.$('#flashcard .card-back.hidden')), 'a card is shown');
  const word = app.state().currentWord;
  assert.ok(KEYS.includes(word));
  app.click('#flashcard');
  app.clock.now += 1000;
  const writes = app.bridge.callsOf('write_data_file').length;
  app.click(right ? '.control-btn.right' : '.control-btn.wrong');
  // The progress record and the session record, in one write.
  assert.ok(await app.waitFor(() => app.bridge.callsOf('write_data_file').length >= writes + 1
    && !app.window.eval('_submitting')), 'the answer is saved');
  assert.ok(Array.isArray(app.data()[SESSION].cardIds));
  const rec = app.data().word_progress[word];
  assert.ok(Number.isInteger(rec.lvl) && Number.isInteger(rec.next), 'a well-formed record: ' + JSON.stringify(rec));
  assert.deepEqual(app.errors(), []);
  return word;
}


test('app_data.json that is damaged, of another shape or unreadable', async (t) => {
  const cases = [
    ['truncated', '{"word_progress":{"Olá":{"lvl":2,"ne'],
    ['not JSON', 'lorem ipsum'],
    ['empty', ''],
    ['an array', '[{"word_progress":{}}]'],
    ['null', 'null'],
    ['a number', '42'],
    ['a string', '"word_progress"'],
    ['a progress store that is an array, another a string', '{"word_progress":[{"lvl":5,"next":0}],"word_progress_write":"x"}'],
    ['progress records that are not objects', '{"word_progress":{"Olá":null,"Sim":"5","Pai":[5,9]}}'],
    ['session members that are not arrays', `{"${SESSION}":{"cardIds":"Olá","history":{},"ignore":5}}`],
    ['a session record that is a string', `{"${SESSION}":"resume me"}`],
    ['a session record that is an array', `{"${SESSION}":["Olá","Sim"]}`],
    ['a deck order of strings and junk', '{"fv_deck_order":{"t":"0","u":"NaN","user_custom":null,"x":{}}}'],
  ];
  for (const [name, text] of cases) {
    await t.test(name, async () => {
      const app = await badApp({ files: { 'app_data.json': text } });
      const word = await journey(app);
      assert.deepEqual(app.data().word_progress[word], { lvl: 1, next: Math.floor(app.clock.now / 1000) + 60 });
      app.close();
    });
  }
  await t.test('bytes that are not UTF-8', async () => {
    const app = await badApp({
      files: { 'app_data.json': '{"word_progress":{"Olá":{"lvl":5,"next":0}}}' },
      setup: unreadable('app_data.json', 'read: stream did not contain valid UTF-8'),
    });
    const word = await journey(app);
    // Read as empty: the first answer writes a fresh document in its place.
    assert.deepEqual(app.data().word_progress, { [word]: { lvl: 1, next: Math.floor(app.clock.now / 1000) + 60 } });
    app.close();
  });
  // An editor on another system may start the file with a byte-order mark.
  await t.test('a healthy document behind a byte-order mark keeps its progress', async () => {
    const app = await badApp({ files: { 'app_data.json': '\uFEFF{"word_progress":{"Casa":{"lvl":4,"next":7}}}' } });
    const word = await journey(app);
    assert.deepEqual(app.data().word_progress, {
      Casa: { lvl: 4, next: 7 },
      [word]: { lvl: 1, next: Math.floor(app.clock.now / 1000) + 60 },
    });
    assert.ok(app.bridge.files['app_data.json'].startsWith('{'), 'the mark goes with the save');
    app.close();
  });
});

// A file that exists but cannot be read (no permission, an I/O error) stops
// every change of it: nothing is written over it, and once it reads again
// the learner carries on from what it holds.
test('a data file that cannot be read is not replaced; once readable it carries on', async () => {
  const doc = '{"word_progress":{"Casa":{"lvl":4,"next":7}}}';
  const app = await badApp({ files: { 'app_data.json': doc, 'user_custom.json': '["Casa"]' } });
  app.bridge.fail.read_data_file = 'read: Permission denied (os error 13)';
  await app.openTrainer('trainer?deck=t&limit=3&mode=flash&t=1');
  // The session record cannot be stored: the trainer's error line.
  assert.ok(await app.waitFor(() => app.$('#trainer-content .no-decks .session-btn')));
  assert.deepEqual(app.bridge.callsOf('write_data_file'), []);
  assert.deepEqual(app.errors().map((l) => l.text), ['showTrainer failed: read: Permission denied (os error 13)']);
  app.console.length = 0;

  delete app.bridge.fail.read_data_file;
  await app.navigate('decks');
  const word = await journey(app);
  assert.deepEqual(app.data().word_progress, {
    Casa: { lvl: 4, next: 7 },
    [word]: { lvl: 1, next: Math.floor(app.clock.now / 1000) + 60 },
  });
  // Starring a word while the list cannot be read leaves the list alone.
  app.bridge.fail.read_data_file = 'read: Input/output error (os error 5)';
  app.click('#flashcard .bookmark-btn');
  assert.ok(await app.waitFor(() => app.console.some((l) => l.text.startsWith('addToCustomList failed:'))));
  assert.equal(app.bridge.files['user_custom.json'], '["Casa"]');
  delete app.bridge.fail.read_data_file;
  app.click('#flashcard .bookmark-btn');
  assert.ok(await app.waitFor(() => app.bridge.files['user_custom.json'] !== '["Casa"]'));
  assert.deepEqual(app.bridge.json('user_custom.json'), ['Casa', app.state().currentWord]);
  app.close();
});

test('a deck order of junk gives the default order and is replaced by the next move', async (t) => {
  for (const order of ['{"t":"1","u":"NaN","user_custom":null,"x":{}}', '[2,1,0]', '"t,u"', '{"u":-1e308,"t":1e308}']) {
    await t.test(order, async () => {
      const app = await badApp({ files: { 'app_data.json': `{"fv_deck_order":${order},"keep":1}` } });
      await app.waitFor(() => app.$$('.deck-card').length === 3);
      const ids = () => app.$$('.deck-card').map((c) => c.dataset.deckId);
      const before = ids();
      assert.equal(before[0], 'user_custom');
      app.click(app.$$('.deck-card .sort-down')[0]);
      await app.waitFor(() => app.bridge.callsOf('write_data_file').length > 0);
      await app.settle();
      const moved = [before[0], before[2], before[1]];
      assert.deepEqual(ids(), moved);
      assert.deepEqual(app.data().fv_deck_order, Object.fromEntries(moved.map((id, i) => [id, i])));
      assert.equal(app.data().keep, 1);
      assert.deepEqual(app.errors(), []);
      app.close();
    });
  }
});

test('progress records with odd levels and due times', async (t) => {
  const cases = [
    // [lvl, next, level shown in statistics, level after a right answer]
    ['a level that is not a number', 'x', 'soon', 0, 1],
    ['a negative level and due time', -4, -1e20, 0, 1],
    ['a level and due time beyond every scale', 1e308, 1e308, 5, 1e308],
    ['values the JSON reader takes as infinite', '1e999', '1e999', 0, 1],
    ['a fractional level', 2.7, 0, 2, 3],
    // Only numbers are levels: a text, true or a list is level 0 on every page.
    ['a level written as text', '"5"', '"9"', 0, 1],
    ['a level that is true', true, 0, 0, 1],
    ['a level in a list', [5], [9], 0, 1],
  ];
  for (const [name, lvl, next, shown, after] of cases) {
    await t.test(name, async () => {
      // Strings are written into the file as they are: '1e999', '"5"'.
      const raw = (v) => (typeof v === 'string' && /^(1e|")/.test(v) ? v : JSON.stringify(v));
      const records = KEYS.map((k) => `"${k}":{"lvl":${raw(lvl)},"next":${raw(next)}}`).join(',');
      const app = await badApp({ files: { 'app_data.json': `{"word_progress":{${records}}}` } });
      await app.waitFor(() => app.$$('.deck-card').length === 3);
      const pct = app.$('.deck-card[data-deck-id="t"] .progress-label').textContent;
      assert.equal(pct, shown >= 5 ? '100%' : '0%', 'deck list');
      await app.navigate('stats?deck=t');
      await app.waitFor(() => app.$('.stats-header h1'));
      assert.equal(app.$$('.bar-count')[shown].textContent, '3', 'statistics level');
      const word = await journey(app);
      assert.equal(app.data().word_progress[word].lvl, after);
      app.close();
    });
  }
});

test('writing exercise over a damaged writing store', async (t) => {
  const cases = [
    ['a store that is a string', '{"word_progress_write":"x"}', 1],
    ['a store that is an array', '{"word_progress_write":[{"lvl":3}]}', 1],
    ['records with text and negative values', '{"word_progress_write":{"Olá":{"lvl":"x","next":"y"},"Sim":{"lvl":-1,"next":-5},"Pai":null}}', 1],
    ['a session record that is null', '{"fv_session:t:3:write":null}', 1],
  ];
  for (const [name, text, lvl] of cases) {
    await t.test(name, async () => {
      const app = await badApp({ files: { 'app_data.json': text } });
      await app.openTrainer('trainer?deck=t&limit=3&mode=write&t=1');
      assert.ok(await app.waitFor(() => app.$('#write-input') && !app.$('#write-input').disabled), 'a card is shown');
      const word = app.state().currentWord;
      app.$('#write-input').value = word;
      app.click('.write-submit');
      assert.ok(await app.waitFor(() => ((app.data().word_progress_write || {})[word] || {}).lvl === lvl
        && Array.isArray((app.data()['fv_session:t:3:write'] || {}).history)), 'the answer is saved');
      assert.deepEqual(app.data().word_progress_write[word], { lvl, next: Math.floor(app.clock.now / 1000) + 60 });
      assert.deepEqual(app.errors(), []);
      app.close();
    });
  }
});

test('session records that cannot be resumed are treated as absent', async (t) => {
  const cases = [
    // Finishing such a record at once would show a session never trained: a new one is built.
    ['no cardIds left', { cardIds: [], history: ['Olá'], ignore: [] }],
    ['cardIds naming only keys the deck lacks', { cardIds: ['gone', 'nope'], history: [], ignore: [] }],
    ['cardIds that are not texts', { cardIds: [null, 5, { a: 1 }, ['Olá']], history: [null], ignore: [{}] }],
  ];
  for (const [name, record] of cases) {
    await t.test(name, async () => {
      const app = await badApp({ files: { 'app_data.json': JSON.stringify({ [SESSION]: record }) } });
      await journey(app);
      assert.deepEqual([...app.state().sessionCards], KEYS, 'a new session of the deck');
      assert.deepEqual(app.effects().filter((s) => s.includes('finish')), []);
      app.close();
    });
  }
  await t.test('a record keeping some known keys resumes with those', async () => {
    const record = { cardIds: ['gone', 'Sim', 7, 'Pai', ['Olá'], 'Olá'], history: ['Pai'], ignore: 'x' };
    const app = await badApp({ files: { 'app_data.json': JSON.stringify({ [SESSION]: record }) } });
    await journey(app);
    assert.deepEqual([...app.state().sessionCards], ['Sim', 'Pai', 'Olá']);
    assert.deepEqual([...app.state().history], ['Pai', 'Sim']);
    app.close();
  });
});

test('a very large app data document', async () => {
  const progress = {};
  for (let i = 0; i < 50000; i++) progress['palavra ' + i] = { lvl: i % 7, next: i };
  const doc = { word_progress: progress, junk: 'x'.repeat(5 * 1024 * 1024), word_progress_write: { Sim: { lvl: 2, next: 5 } } };
  const app = await badApp({ files: { 'app_data.json': JSON.stringify(doc) } });
  const word = await journey(app);
  const saved = app.data();
  assert.equal(Object.keys(saved.word_progress).length, 50001);
  assert.equal(saved.junk.length, 5 * 1024 * 1024, 'members the app does not know survive');
  assert.deepEqual(saved.word_progress_write, doc.word_progress_write);
  assert.deepEqual(saved.word_progress[word], { lvl: 1, next: Math.floor(app.clock.now / 1000) + 60 });
  app.close();
});

test('user_custom.json that is damaged, of another shape or unreadable', async (t) => {
  const cases = [
    ['truncated', '["Olá","Si', []],
    ['not JSON', 'Olá, Sim', []],
    ['an object', '{"0":"Olá"}', []],
    ['null', 'null', []],
    ['a number', '7', []],
    ['a string', '"Olá"', []],
    ['members that are not texts', '[1,null,{},["Sim"],"Olá",true]', ['Olá']],
  ];
  for (const [name, text, inDeck] of cases) {
    await t.test(name, async () => {
      const app = await badApp({ files: { 'user_custom.json': text } });
      await journey(app);
      await app.navigate('stats?deck=user_custom');
      await app.waitFor(() => app.$('.stats-header h1'));
      assert.equal(app.$('.stat-box .stat-value').textContent, String(inDeck.length));
      // Keeping a word writes a list again.
      await app.openTrainer('trainer?deck=u&limit=10&mode=flash&t=3');
      await app.waitFor(() => app.$('#flashcard .bookmark-btn'));
      app.click('#flashcard .bookmark-btn');
      assert.ok(await app.waitFor(() => {
        const list = (() => { try { return app.bridge.json('user_custom.json'); } catch { return null; } })();
        return Array.isArray(list) && list.includes('Não');
      }), 'the word list is written');
      assert.deepEqual(app.errors(), []);
      app.close();
    });
  }
  for (const error of ['read: stream did not contain valid UTF-8']) {
    await t.test(error, async () => {
      const app = await badApp({
        files: { 'user_custom.json': '["Olá"]' },
        setup: unreadable('user_custom.json', error),
      });
      await journey(app);
      await app.navigate('stats?deck=user_custom');
      await app.waitFor(() => app.$('.stats-header h1'));
      assert.equal(app.$('.stat-box .stat-value').textContent, '0');
      app.close();
    });
  }
});

test('browser-storage entries holding junk', async (t) => {
  const cases = [
    ['fv_streak', ['not json', '[7]', 'null', '"7"', '{"count":"7","lastDate":5}', '{"count":-3,"lastDate":"yesterday"}', '{"count":1e999,"lastDate":null}', '{"count":2.5,"lastDate":"2026-12-15"}']],
    ['fv_settings', ['not json', '[true]', 'null', '"muted"', '{"muted":"yes"}', '{"muted":1}']],
    ['fv_lang', ['', 'xx', '<img src=x onerror="window.__pwned=1">', '__proto__', 'constructor', 'DE']],
    ['fv_theme', ['', 'purple', '"><b>x</b>', 'null']],
  ];
  for (const [key, values] of cases) {
    for (const value of values) {
      await t.test(`${key} = ${JSON.stringify(value)}`, async () => {
        const app = await badApp({ storage: { [key]: value } });
        await journey(app);
        const badge = app.$('#streak-badge .streak-num');
        assert.ok(badge && /^\d+$/.test(badge.textContent), 'streak badge');
        if (key === 'fv_streak') {
          assert.equal(JSON.parse(app.window.localStorage.getItem('fv_streak')).count, 1, 'a new streak after the answer');
          assert.equal(badge.textContent, '1');
        }
        if (key === 'fv_settings') {
          // Nothing but a true "muted" silences the effects, and the switch says so.
          assert.deepEqual(app.effects(), ['sounds/correct.wav']);
          await app.navigate('settings');
          assert.equal(app.$('#mute-toggle').checked, true, 'the switch shows the sound on');
        }
        if (key === 'fv_lang') {
          // The card label names an unknown code in capitals, as text.
          assert.equal(app.$('.card-label').textContent, app.window.cardLabel());
          assert.equal(app.$$('img').length, 1, 'only the logo');
          assert.equal(app.window.__pwned, undefined);
          await app.openTrainer('trainer?deck=t');
          assert.equal(app.$('.setup-box h1').textContent, 'Testdeck', 'the deck title falls back to German');
        }
        app.close();
      });
    }
  }
});

test('plain browser: damaged data-file entries in browser storage', async (t) => {
  for (const [doc, list] of [['not json', '{"0":"Olá"}'], ['[1,2]', 'null'], ['{"word_progress":"x"}', '[3,"Olá"]']]) {
    await t.test(`${doc} / ${list}`, async () => {
      const app = await openApp({
        runtime: 'browser',
        assets: deckAssets(DECKS, { index: false }),
        storage: { 'fv_app_app_data.json': doc, 'fv_app_user_custom.json': list },
      });
      app.window.Math.random = () => 0;
      const stored = () => {
        try { return JSON.parse(app.window.localStorage.getItem('fv_app_app_data.json')); } catch { return null; }
      };
      await app.waitFor(() => app.$$('.deck-card').length === 3);
      await app.openTrainer('trainer?deck=t&limit=3&mode=flash&t=1');
      assert.ok(await app.waitFor(() => app.$('#flashcard .card-back.hidden')));
      const word = app.state().currentWord;
      app.click('#flashcard');
      app.clock.now += 1000;
      app.click('.control-btn.right');
      assert.ok(await app.waitFor(() => (((stored() || {}).word_progress || {})[word] || {}).lvl === 1), 'the answer is saved');
      assert.deepEqual(app.errors(), []);
      app.close();
    });
  }
});
