'use strict';
// Data files that are damaged, of the wrong shape, huge or unreadable, in the
// real window: the app starts with its defaults (every deck, German, dark),
// stays up, and an answer is still saved to disk. A file the page cannot use
// is kept beside it before the first save replaces it; one that cannot be
// read at all is never replaced.
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { journey } = require('./lib/journey');

const ORDER = ['user_custom', 'smalltalk', 'eu_pt_check', 'a1', 'test', 'compras', 'love'];
const DAMAGED = /^(app_data|user_custom)\.json\.damaged-\d{8}T\d{6}Z$/;

// Names of the first a1 cards, the ones a short session draws from.
const ROOT = path.resolve(__dirname, '..', '..');
const A1 = Object.keys(JSON.parse(fs.readFileSync(path.join(ROOT, 'frontend', 'data', 'flashcards', 'a1.json'), 'utf8')).items);
const [W1, W2] = A1;
// A word trained long ago, due last: never drawn into a short session.
const LAST = A1[A1.length - 1];
const LAST_RECORD = { lvl: 3, next: 4102444800 };

// A progress document of 50 MB, cut short.
const BIG = `{"word_progress":{"${W2}":{"lvl":2,"next":0}},"notes":"${'x'.repeat(50 * 1024 * 1024)}`;

// [name, data files before the start (text, bytes, or a function that puts
// something at the path), what the first answer's save does]
const CASES = [
  ['app_data.json cut short', { 'app_data.json': `{"word_progress":{"${W1}":{"lvl":4,"ne` }, { kept: 'app_data.json' }],
  ['app_data.json not JSON', { 'app_data.json': 'lorem ipsum dolor' }, { kept: 'app_data.json' }],
  // The page reads another shape as an empty document: kept like any damage.
  ['app_data.json an array', { 'app_data.json': '[{"word_progress":{}}]' }, { kept: 'app_data.json' }],
  ['app_data.json null', { 'app_data.json': 'null' }, { kept: 'app_data.json' }],
  ['app_data.json a number', { 'app_data.json': '42' }, { kept: 'app_data.json' }],
  // An editor on another system may write a byte-order mark: the files are healthy.
  ['data files behind a byte-order mark', {
    'app_data.json': '\uFEFF' + JSON.stringify({ word_progress: { [LAST]: LAST_RECORD } }),
    'user_custom.json': '\uFEFF' + JSON.stringify([LAST]),
  }, { custom: true, keeps: true }],
  ['progress records holding texts', {
    'app_data.json': JSON.stringify({ word_progress: Object.fromEntries(A1.slice(0, 10).map((w, i) => [w, i % 2 ? '5' : { lvl: '5', next: 'soon' }])) }),
  }, {}],
  ['app_data.json not UTF-8', { 'app_data.json': Buffer.concat([Buffer.from(`{"word_progress":{"${W1}":{"lvl":4,"next":1}},"n":"`), Buffer.from([0xff, 0xfe, 0x22, 0x7d])]) },
    { kept: 'app_data.json' }],
  ['a 50 MB app_data.json, cut short', { 'app_data.json': BIG }, { kept: 'app_data.json', slow: true }],
  // Root reads any file whatever its mode; a link to itself is unreadable for
  // everyone. What cannot be read is not replaced: the answer fails, the app goes on.
  ['app_data.json unreadable (a link to itself)', { 'app_data.json': (file) => fs.symlinkSync(path.basename(file), file) }, { saves: false }],
  // Nothing can be saved in place of a folder: the answer fails, the app goes on.
  ['a folder in place of app_data.json', { 'app_data.json': (file) => fs.mkdirSync(file) }, { saves: false }],
  ['user_custom.json damaged', { 'user_custom.json': `["${W1}", {"x": 1}, 7, null, "Sim` }, { custom: true, kept: 'user_custom.json' }],
  ['user_custom.json of the wrong shape', { 'user_custom.json': `{"0":"${W1}"}` }, { custom: true, kept: 'user_custom.json' }],
];

for (const [name, files, { kept = null, saves = true, slow = false, custom = false, keeps = false }] of CASES) {
  journey(`bad data: ${name}`, async (app) => {
    const dir = app.dataDir;

    // Every read of a 50 MB file takes seconds.
    if (slow) app.waitFor = ((wait) => (cond, opts = {}) => wait(cond, { ...opts, timeout: 60000 }))(app.waitFor.bind(app));

    // Defaults: every deck in the usual order, German, the dark theme.
    assert.deepEqual((await app.deckList()).map((d) => d.id), ORDER);
    assert.deepEqual(await app.exec(() => ({
      title: document.getElementById('decks-title').textContent,
      theme: document.documentElement.getAttribute('data-theme'),
      stored: [localStorage.getItem('fv_lang'), localStorage.getItem('fv_theme')],
      percents: [...document.querySelectorAll('.deck-card .progress-label')].every((l) => /^\d+%$/.test(l.textContent)),
    })), { title: 'Karteikarten Sammlungen', theme: 'dark', stored: ['de', 'dark'], percents: true });

    // One right answer in a short a1 session.
    const t0 = Math.floor(Date.now() / 1000);
    await app.startTrainer('a1', 'flash', 10);
    if (saves) {
      const word = await app.nextCard();
      assert.ok(A1.slice(0, 10).includes(word), word);
      await app.answer(true);
      await app.nextCard();
      const data = await app.dataJson();
      const rec = data.word_progress[word];
      assert.equal(rec.lvl, 1);
      assert.ok(rec.next >= t0 + 60 && rec.next <= Date.now() / 1000 + 600, JSON.stringify(rec));
      if (keeps) assert.deepEqual(data.word_progress[LAST], LAST_RECORD, 'the progress read is kept');
    } else {
      // Nor can a session record be: the trainer shows its error line, whose
      // button leads back to the deck list.
      await app.shown('#trainer-content .no-decks .session-btn');
      await app.click('#trainer-content .no-decks .session-btn');
      await app.deckList();
      const st = fs.lstatSync(path.join(dir, 'app_data.json'));
      assert.ok(st.isDirectory() || st.isSymbolicLink(), 'what was there is still there');
    }
    assert.ok(app.hostPid(), 'the app is still running');

    if (custom) {
      // The list read as empty (behind a byte-order mark: as it was); starring
      // the card on screen adds to that.
      const starred = await app.exec(() => trainerState.currentWord);
      await app.click('#flashcard .bookmark-btn');
      await app.gone('#flashcard .bookmark-btn');
      assert.deepEqual(await app.dataJson('user_custom.json'), keeps ? [LAST, starred] : [starred]);
    }

    // A damaged file's bytes are kept beside it, once; nothing else is kept.
    const copies = fs.readdirSync(dir).filter((n) => n.includes('.damaged-'));
    if (kept) {
      assert.equal(copies.length, 1, copies.join(' '));
      assert.match(copies[0], DAMAGED);
      assert.ok(copies[0].startsWith(kept));
      const original = files[kept];
      assert.deepEqual(fs.readFileSync(path.join(dir, copies[0])), Buffer.isBuffer(original) ? original : Buffer.from(original));
    } else {
      assert.deepEqual(copies, []);
    }
    assert.deepEqual(fs.readdirSync(dir).filter((n) => n.startsWith('.') && n !== '.lock'), [], 'no temporary files');
  }, { files, timeout: slow ? 180000 : 90000 });
}
