'use strict';
// A new learner's first hour, once in each interface language, on a fresh
// home: first start, every page, a flash-card session, a writing session,
// My Words, statistics of both modes, the sound switch, and a session cut by
// a restart and resumed. After every step the data files on disk and the
// browser-storage entries must hold exactly what the learner did, and the
// page's console must stay free of errors.
//
// Expected texts come from the message catalogue and the deck files as they
// are in the source tree, read here without the page.
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');
const { journey } = require('./lib/journey');

const FRONTEND = path.resolve(__dirname, '..', '..', 'frontend');

const { TRANSLATIONS, LANG_FLAGS } = (() => {
  const context = vm.createContext({});
  const source = fs.readFileSync(path.join(FRONTEND, 'js', 'i18n.js'), 'utf8');
  vm.runInContext(`${source}\n;globalThis.out = { TRANSLATIONS, LANG_FLAGS };`, context);
  return context.out;
})();

// A catalogue text that must exist in the language itself: a key missing
// there would show the English fallback, which is a fault in this walk.
function textOf(lang, key) {
  const table = TRANSLATIONS[lang];
  assert.ok(Object.prototype.hasOwnProperty.call(table, key), `catalogue ${lang} has ${key}`);
  return table[key];
}

function readDeck(id) {
  const data = JSON.parse(fs.readFileSync(path.join(FRONTEND, 'data', 'flashcards', `${id}.json`), 'utf8'));
  const items = data.items || data;
  const keys = Object.keys(items).filter((k) => k !== '_metadata');
  return { id, items, keys, meta: data._metadata || {} };
}

const DECK_ORDER = ['user_custom', 'smalltalk', 'eu_pt_check', 'a1', 'test', 'compras', 'love'];
const DECKS = Object.fromEntries(DECK_ORDER.map((id) => [id, readDeck(id)]));

// Waiting times by level, in seconds.
const INTERVALS = [0, 60, 600, 86400, 345600, 1209600];
const STORE = { flash: 'word_progress', write: 'word_progress_write' };

// One walk per language; decks differ between walks so that together they
// cover more content. No deck trained in a mode shares a card with another
// deck trained in the same mode within a walk.
const WALKS = [
  { lang: 'de', flash: 'a1', write: 'smalltalk', info: 'compras', myWords: 'flash', resume: ['compras', 'flash'] },
  { lang: 'en', flash: 'smalltalk', write: 'love', info: 'love', myWords: 'write', resume: ['eu_pt_check', 'write'] },
  { lang: 'fr', flash: 'compras', write: 'a1', info: 'compras', myWords: 'flash', resume: ['love', 'write'] },
  { lang: 'it', flash: 'love', write: 'eu_pt_check', info: 'love', myWords: 'write', resume: ['smalltalk', 'flash'] },
];

const seconds = () => Math.floor(Date.now() / 1000);
const today = () => new Date().toISOString().slice(0, 10);
const sessionKey = (deck, limit, mode) => `fv_session:${deck}:${limit}:${mode}`;

// What the learner has done so far, as the files on disk must reflect it.
class Ledger {
  constructor(lang) {
    this.lang = lang;
    this.progress = { flash: {}, write: {} }; // word -> { lvl, min, max } (bounds of next)
    this.starred = null;                      // null until the list file exists
    this.session = null;                      // { key, record } while one runs
    this.answered = false;
    this.muted = false;
  }

  // One answer given between the whole seconds t0 and t1.
  record(mode, word, right, t0, t1) {
    const before = this.progress[mode][word];
    const lvl = right ? (before ? before.lvl : 0) + 1 : 0;
    this.progress[mode][word] = { lvl, min: t0 + INTERVALS[lvl], max: t1 + INTERVALS[lvl] };
    this.answered = true;
  }
}

// The whole state on disk and in browser storage against the ledger.
async function checkStored(app, ledger) {
  const data = (await app.dataJson()) || {};
  const expectedKeys = Object.entries(STORE)
    .filter(([mode]) => Object.keys(ledger.progress[mode]).length > 0).map(([, key]) => key);
  if (ledger.session) expectedKeys.push(ledger.session.key);
  assert.deepEqual(Object.keys(data).sort(), expectedKeys.sort(), 'members of app_data.json');
  for (const [mode, key] of Object.entries(STORE)) {
    const stored = data[key] || {};
    const expected = ledger.progress[mode];
    assert.deepEqual(Object.keys(stored).sort(), Object.keys(expected).sort(), `${key} cards`);
    for (const [word, rec] of Object.entries(expected)) {
      assert.equal(stored[word].lvl, rec.lvl, `${key}["${word}"].lvl`);
      assert.ok(Number.isInteger(stored[word].next) && stored[word].next >= rec.min && stored[word].next <= rec.max,
        `${key}["${word}"].next ${stored[word].next} within ${rec.min}..${rec.max}`);
    }
  }
  if (ledger.session && ledger.session.record) {
    assert.deepEqual(data[ledger.session.key], ledger.session.record, 'the session record');
  }
  assert.deepEqual(await app.dataJson('user_custom.json'), ledger.starred, 'user_custom.json');

  const storage = await app.exec(() => ({
    lang: localStorage.getItem('fv_lang'),
    streak: localStorage.getItem('fv_streak'),
    settings: localStorage.getItem('fv_settings'),
  }));
  assert.equal(storage.lang, ledger.lang, 'fv_lang');
  assert.deepEqual(JSON.parse(storage.streak), ledger.answered ? { count: 1, lastDate: today() } : null, 'fv_streak');
  assert.deepEqual(JSON.parse(storage.settings), ledger.muted ? { muted: true } : null, 'fv_settings');
  const badge = await app.exec(() => ({
    count: document.querySelector('#streak-badge .streak-num').textContent,
    title: document.getElementById('streak-badge').title,
  }));
  assert.equal(badge.count, ledger.answered ? '1' : '0', 'streak badge');
  // Every answer draws the badge, in the language of the moment.
  if (ledger.answered) assert.equal(badge.title, `${textOf(ledger.lang, 'page.streak.tooltip')} 1`, 'streak tooltip');
  return data;
}

// Lines the page wrote to its console at error level ("<where>: CONSOLE
// ERROR …", uncaught exceptions included). The start-up update check cannot
// reach the vendor here (no network in tests) and says so under its
// "[updater]" tag; that is the expected offline outcome.
function consoleErrors(output) {
  return output.split('\n')
    .filter((line) => /\bCONSOLE (?:\S+ )?ERROR\b/.test(line) && !line.includes('[updater]'));
}

// The session as the page holds it, in the form of the stored record.
async function pageRecord(app) {
  const s = await app.session();
  return { cardIds: s.cardIds, history: s.history, ignore: s.ignore };
}

// Turns and answers the flash card on screen, by keys or by buttons.
async function answerFlash(app, ledger, mode, word, right, buttons) {
  const t0 = seconds();
  await app.answer(right, { buttons });
  ledger.record(mode, word, right, t0, seconds());
}

// Types an answer to the writing card on screen and checks the verdict's
// text; a wrong one is passed with the next-word button (or Enter). A right
// one moves on by itself, so its text is checked while it shows.
async function answerWriting(app, ledger, word, right, { byButton = false, shot = '' } = {}) {
  const T = (key) => textOf(ledger.lang, key);
  const t0 = seconds();
  await app.sendKeys('#write-input', right ? word : 'xyz');
  if (byButton) await app.click('.write-submit');
  else await app.keys('Enter');
  if (right) await app.shown('.write-correct', T('page.trainer.write_correct'));
  else await app.shown('.write-wrong', `${T('page.trainer.write_wrong')} ${word}`);
  ledger.record('write', word, right, t0, seconds());
  if (!right) {
    await app.shown('.write-next', T('page.trainer.write_next'));
    if (shot) await app.shot(shot, { both: false });
    if (byButton) await app.click('.write-next');
    else await app.keys('Enter');
  }
}

// Runs `action`, which leads to the deck list, and waits for the list drawn
// after it: rows left on the hidden page by an earlier visit stay on screen
// until the page has read the deck index again, and then make way.
async function toDeckList(app, lang, action) {
  await app.exec(() => document.querySelectorAll('#deck-list .deck-card').forEach((c) => { c.dataset.old = '1'; }));
  await action();
  await app.waitFor(() => app.exec(() => {
    const cards = [...document.querySelectorAll('#deck-list .deck-card')];
    return cards.length === 7 && cards.every((c) => !c.dataset.old);
  }), { message: 'the deck list drawn anew' });
  return app.deckList({ first: DECKS.user_custom.meta.titles[lang] });
}

// Opens a deck from the deck list on screen and picks mode and count on its
// screens, checking their texts in the walk's language.
async function openSession(app, lang, deckId, mode, count = 10) {
  const deck = DECKS[deckId];
  const title = deck.meta.titles[lang];
  await app.click(`.deck-title[data-deck="${deckId}"]`);
  await app.shown('.setup-box [data-mode]');
  assert.deepEqual(await app.exec(() => [...document.querySelectorAll('.setup-box h1, .setup-box p, .setup-box button')]
    .map((e) => e.textContent)),
  [title, textOf(lang, 'page.trainer.choose_mode'), textOf(lang, 'page.trainer.mode_flash'),
    textOf(lang, 'page.trainer.mode_write')]);
  await app.click(`.setup-box [data-mode="${mode}"]`);
  await app.shown('.setup-box [data-count]');
  const total = deckId === 'user_custom' ? (await app.dataJson('user_custom.json')).length : deck.keys.length;
  assert.deepEqual(await app.exec(() => [...document.querySelectorAll('.setup-box h1, .setup-box p, .setup-box button')]
    .map((e) => e.textContent)),
  [title, textOf(lang, `page.trainer.mode_${mode}`), `${total} ${textOf(lang, 'page.trainer.cards_available')}`,
    '10', '20', '30', `${textOf(lang, 'page.trainer.all')} (${total})`]);
  await app.click(`.setup-box [data-count="${count}"]`);
}

// The finish screen's texts, and the session record gone from the disk.
async function checkFinished(app, lang, ledger) {
  await app.shown('.finished-box');
  assert.deepEqual(await app.exec(() => [...document.querySelectorAll('.finished-box > *')].map((e) => e.textContent)),
    [textOf(lang, 'page.trainer.session_finished'), textOf(lang, 'page.trainer.session_done_msg'),
      textOf(lang, 'page.trainer.back_to_overview'), textOf(lang, 'page.trainer.again')]);
  ledger.session = null;
  await checkStored(app, ledger);
}

// The statistics page of a deck in a mode against the stored progress;
// `since` is a time before the page was asked for (cards may fall due while
// it is drawn).
async function checkStats(app, lang, deckId, mode, since) {
  const deck = DECKS[deckId];
  await app.waitFor(() => app.exec((m) => {
    const tab = document.querySelector('.stats-mode-tab.active');
    return tab && tab.dataset.mode === m && !!document.querySelector('.stats-summary');
  }, mode), { message: `${mode} statistics` });
  const page = await app.exec(() => ({
    title: document.querySelector('.stats-header h1').textContent,
    tabs: [...document.querySelectorAll('.stats-mode-tab')].map((b) => b.textContent),
    boxes: [...document.querySelectorAll('.stat-box')].map((b) =>
      [b.querySelector('.stat-label').textContent, Number(b.querySelector('.stat-value').textContent)]),
    chart: document.querySelector('.chart-section h3').textContent,
    bars: [...document.querySelectorAll('.bar-row')].map((r) =>
      [r.querySelector('.bar-label').textContent, Number(r.querySelector('.bar-count').textContent)]),
    train: document.querySelector('.train-link').textContent,
  }));
  const dueAfter = seconds();
  const store = (await app.dataJson())[STORE[mode]] || {};
  const levels = [0, 0, 0, 0, 0, 0];
  const dueAt = (now) => deck.keys.filter((k) => !store[k] || store[k].next <= now).length;
  for (const key of deck.keys) levels[store[key] ? Math.min(store[key].lvl, 5) : 0]++;
  assert.equal(page.title, deck.meta.titles[lang]);
  assert.deepEqual(page.tabs, [textOf(lang, 'page.trainer.mode_flash'), textOf(lang, 'page.trainer.mode_write')]);
  assert.deepEqual(page.boxes.map((b) => b[0]), ['total', 'due', 'learned', 'in_progress']
    .map((k) => textOf(lang, `page.stats.${k}`)));
  const [total, due, learned, inProgress] = page.boxes.map((b) => b[1]);
  assert.deepEqual([total, learned, inProgress], [deck.keys.length, levels[5], deck.keys.length - levels[0] - levels[5]]);
  assert.ok(due >= dueAt(since) && due <= dueAt(dueAfter), `due ${due}`);
  assert.equal(page.chart, textOf(lang, 'page.stats.level_distribution'));
  assert.deepEqual(page.bars, ['new', '1min', '10min', '1day', '4days', 'mastered']
    .map((k, i) => [textOf(lang, `page.stats.level_${k}`), levels[i]]));
  assert.equal(page.train, textOf(lang, 'page.stats.learn_now'));
  return levels;
}

for (const walk of WALKS) {
  const { lang } = walk;
  journey(`first hour in ${lang}: every page, both modes, My Words, statistics, settings, a resumed session`,
    async (app, t) => {
      const ledger = new Ledger(lang);
      const T = (key) => textOf(lang, key);
      let seen = 0; // console output already checked
      const step = async (name, fn) => {
        const start = Date.now();
        try {
          await fn();
          const output = app.output();
          const errors = consoleErrors(output.slice(seen));
          seen = output.length;
          assert.deepEqual(errors, [], 'console errors');
        } catch (e) {
          e.message = `[${lang}] step "${name}": ${e.message}`;
          throw e;
        }
        t.diagnostic(`${lang} ${name}: ${Date.now() - start} ms`);
      };

      await step('first start', async () => {
        const decks = await app.deckList();
        assert.deepEqual(decks.map((d) => d.id), DECK_ORDER);
        // Nothing is written before the learner does something.
        assert.equal(fs.existsSync(path.join(app.dataDir, 'app_data.json')), false);
        ledger.lang = 'de';
        await checkStored(app, ledger);
        assert.equal(await app.exec(() => document.documentElement.lang), 'de');
        if (lang !== 'de') {
          await app.click('#lang-trigger');
          await app.waitFor(() => app.exec(() => getComputedStyle(document.getElementById('lang-menu')).opacity === '1'),
            { message: 'language menu open' });
          await app.click(`#lang-menu .dropdown-item[data-lang="${lang}"]`);
          ledger.lang = lang;
        }
        await app.shown('#decks-title', T('page.decks.title'));
        await checkStored(app, ledger);
      });

      await step('deck list', async () => {
        const decks = await app.deckList({ first: DECKS.user_custom.meta.titles[lang] });
        assert.deepEqual(decks.map((d) => d.title), DECK_ORDER.map((id) => DECKS[id].meta.titles[lang]));
        const page = await app.exec(() => ({
          lang: document.documentElement.lang,
          flag: document.getElementById('current-flag').textContent,
          active: [...document.querySelectorAll('#lang-menu .dropdown-item.active')].map((i) => i.dataset.lang),
          account: [...document.querySelectorAll('#account-menu .dropdown-item span')].map((s) => s.textContent),
          stats: [...new Set([...document.querySelectorAll('.deck-card .stats-btn')].map((b) => b.title))],
          info: [...new Set([...document.querySelectorAll('.deck-card .info-btn')].map((b) => b.title))],
          percents: [...document.querySelectorAll('.deck-card .progress-label')].map((l) => l.textContent),
          streak: document.getElementById('streak-badge').title,
        }));
        assert.deepEqual(page, {
          lang, flag: LANG_FLAGS[lang], active: [lang], account: [T('account.help'), T('account.settings')],
          stats: [T('page.decks.stats_btn')], info: [T('page.decks.info_btn')],
          percents: DECK_ORDER.map(() => '0%'),
          // Drawn at start in the default language; choosing another one
          // alone does not draw the badge again.
          streak: `${textOf('de', 'page.streak.tooltip')} 0`,
        });
        await app.shot(`first-hour-${lang}-decks`, { both: false });
      });

      await step('info pop-up', async () => {
        await app.click(`.info-btn[data-deck="${walk.info}"]`);
        await app.shown('.deck-info-overlay .deck-info-content');
        // The shown text is the deck's own info text for this language.
        const same = await app.exec((html) => {
          const parsed = document.createElement('template');
          parsed.innerHTML = html;
          return parsed.content.textContent === document.querySelector('.deck-info-content').textContent;
        }, DECKS[walk.info].meta.info[lang]);
        assert.ok(same, `info text of ${walk.info} in ${lang}`);
        await app.click('.deck-info-close');
        await app.gone('.deck-info-overlay');
        await checkStored(app, ledger);
      });

      const flashDeck = DECKS[walk.flash];
      const flashCards = flashDeck.keys.slice(0, 10);
      await step(`flash session on ${walk.flash}`, async () => {
        await openSession(app, lang, walk.flash, 'flash');
        ledger.session = { key: sessionKey(walk.flash, 10, 'flash') };
        const missed = [];
        for (let i = 0, word = await app.nextCard(); word !== null; i++, word = await app.nextCard()) {
          assert.ok(i < 20, 'the session ends');
          assert.ok(flashCards.includes(word), `${word} is one of the first ten`);
          const done = (await app.session()).history.length;
          const view = await app.exec(() => ({
            progress: document.querySelector('.progress-text').textContent,
            abort: document.querySelector('.abort-btn').textContent,
            label: document.querySelector('.card-label').textContent,
            front: document.querySelector('.card-front').textContent,
            star: document.querySelector('#flashcard .bookmark-btn')
              ? document.querySelector('#flashcard .bookmark-btn').title : null,
            buttons: [...document.querySelectorAll('#controls .control-btn')].map((b) => b.textContent),
          }));
          assert.deepEqual(view, {
            progress: `${done} / 10 ${T('page.trainer.done')}`, abort: T('page.trainer.abort'),
            label: T(`card.label.${lang}`), front: flashDeck.items[word][lang],
            star: ledger.starred && ledger.starred.includes(word) ? null : T('page.trainer.save_to_list'),
            buttons: [T('page.trainer.wrong_btn'), T('page.trainer.right_btn')],
          });
          // The session runs: its record on disk is the page's state.
          ledger.session.record = await pageRecord(app);
          assert.deepEqual(ledger.session.record.cardIds, flashCards);
          await checkStored(app, ledger);
          if (i === 0 || i === 3) {
            await app.click('#flashcard .bookmark-btn');
            await app.gone('#flashcard .bookmark-btn');
            ledger.starred = [...(ledger.starred || []), word];
            assert.deepEqual(await app.dataJson('user_custom.json'), ledger.starred);
          }
          if (i === 1) await app.shot(`first-hour-${lang}-flash-front`, { both: false });
          if (i === 2) {
            // Turned ahead of the answer for a look at the back and its buttons.
            await app.keys('Space');
            await app.shown('#controls');
            await app.shot(`first-hour-${lang}-flash-back`, { both: false });
          }
          // Every third answer is wrong, for a card not missed before; keys
          // and buttons take turns.
          const right = i % 3 !== 1 || missed.includes(word);
          if (!right) missed.push(word);
          await answerFlash(app, ledger, 'flash', word, right, i % 2 === 1);
        }
        assert.ok(missed.length >= 3);
        await checkFinished(app, lang, ledger);
        await app.shot(`first-hour-${lang}-finished`, { both: false });
        await toDeckList(app, lang, () => app.click('.finish-back'));
      });

      const writeDeck = DECKS[walk.write];
      const writeCards = writeDeck.keys.slice(0, 10);
      await step(`writing session on ${walk.write}`, async () => {
        await openSession(app, lang, walk.write, 'write');
        ledger.session = { key: sessionKey(walk.write, 10, 'write') };
        let wrong = 0;
        for (let i = 0, word = await app.nextWritingCard(); word !== null; i++, word = await app.nextWritingCard()) {
          assert.ok(i < 20, 'the session ends');
          assert.ok(writeCards.includes(word), `${word} is one of the first ten`);
          const view = await app.exec(() => ({
            label: document.querySelector('.card-label').textContent,
            front: document.querySelector('.card-front').textContent,
            placeholder: document.getElementById('write-input').placeholder,
            check: document.querySelector('.write-submit').textContent,
          }));
          assert.deepEqual(view, {
            label: `${T(`card.label.${lang}`)} \u2192 PT`, front: writeDeck.items[word][lang],
            placeholder: T('page.trainer.write_placeholder'), check: T('page.trainer.check_btn'),
          });
          ledger.session.record = await pageRecord(app);
          await checkStored(app, ledger);
          // The second and fifth cards are answered wrong first.
          const right = !(i === 1 || i === 4);
          if (i === 1) await app.shot(`first-hour-${lang}-writing`, { both: false });
          await answerWriting(app, ledger, word, right,
            { byButton: i % 2 === 0, shot: wrong === 0 ? `first-hour-${lang}-writing-wrong` : '' });
          if (!right) wrong++;
        }
        assert.equal(wrong, 2);
        await checkFinished(app, lang, ledger);
        await toDeckList(app, lang, () => app.click('.finish-back'));
      });

      await step(`My Words in ${walk.myWords} mode`, async () => {
        const decks = await app.deckList({ first: DECKS.user_custom.meta.titles[lang] });
        assert.equal(decks[0].id, 'user_custom');
        await openSession(app, lang, 'user_custom', walk.myWords);
        ledger.session = { key: sessionKey('user_custom', 10, walk.myWords) };
        const trained = [];
        for (;;) {
          const word = walk.myWords === 'flash' ? await app.nextCard() : await app.nextWritingCard();
          if (word === null) break;
          assert.ok(ledger.starred.includes(word) && !trained.includes(word), `${word} is a starred card`);
          trained.push(word);
          ledger.session.record = await pageRecord(app);
          assert.deepEqual([...ledger.session.record.cardIds].sort(), [...ledger.starred].sort());
          await checkStored(app, ledger);
          if (walk.myWords === 'flash') {
            // On its own deck a listed card offers removal instead of the star.
            assert.equal(await app.exec(() => document.querySelector('#flashcard .remove-btn').title),
              T('page.trainer.remove_from_list'));
            await answerFlash(app, ledger, 'flash', word, true, false);
          } else {
            await answerWriting(app, ledger, word, true);
          }
        }
        assert.equal(trained.length, 2);
        await checkFinished(app, lang, ledger);
        await toDeckList(app, lang, () => app.click('.finish-back'));
      });

      await step('statistics of both modes', async () => {
        let since = seconds();
        await app.click(`.stats-btn[data-deck="${walk.flash}"]`);
        const flashLevels = await checkStats(app, lang, walk.flash, 'flash', since);
        // Ten cards moved, the two starred ones once more when My Words ran in flash mode.
        const twice = walk.myWords === 'flash' ? 2 : 0;
        assert.deepEqual(flashLevels, [flashDeck.keys.length - 10, 10 - twice, twice, 0, 0, 0]);
        await app.shot(`first-hour-${lang}-stats-flash`, { both: false });
        await toDeckList(app, lang, () => app.click('.stats-container .back-btn'));
        since = seconds();
        await app.click(`.stats-btn[data-deck="${walk.write}"]`);
        // The flash store knows nothing of the writing deck.
        assert.deepEqual(await checkStats(app, lang, walk.write, 'flash', since), [writeDeck.keys.length, 0, 0, 0, 0, 0]);
        since = seconds();
        await app.click('.stats-mode-tab[data-mode="write"]');
        assert.deepEqual(await checkStats(app, lang, walk.write, 'write', since),
          [writeDeck.keys.length - 10, 10, 0, 0, 0, 0]);
        await app.shot(`first-hour-${lang}-stats-write`, { both: false });
        await checkStored(app, ledger);
      });

      await step('settings: sound switch', async () => {
        await toDeckList(app, lang, () => app.go(''));
        await app.openHoverMenu('#account-trigger', '#account-menu');
        await app.click('#account-settings');
        await app.shown('#settings-content .settings-container');
        await app.shown('#settings-version-info', T('page.settings.version_current').replace('{version}', '1.0.5'));
        const page = await app.exec(() => ({
          title: document.querySelector('.settings-header h1').textContent,
          sound: [...document.querySelectorAll('.settings-item')][0].innerText.split('\n').filter(Boolean),
          check: document.getElementById('settings-check-updates-btn').textContent,
          reset: document.getElementById('settings-reset-btn').textContent,
          on: document.getElementById('mute-toggle').checked,
        }));
        assert.deepEqual(page, {
          title: T('page.settings.title'), sound: [T('page.settings.sound'), T('page.settings.sound_desc')],
          check: T('page.settings.check_updates'), reset: T('page.settings.reset_btn'), on: true,
        });
        await app.shot(`first-hour-${lang}-settings`, { both: false });
        await app.click('.toggle-switch .toggle-slider');
        await app.waitFor(() => app.exec(() => !document.getElementById('mute-toggle').checked), { message: 'sound off' });
        ledger.muted = true;
        assert.equal(await app.exec(() => isMuted()), true);
        await checkStored(app, ledger);
      });

      const [resumeDeck, resumeMode] = walk.resume;
      const resumeCards = DECKS[resumeDeck].keys.slice(0, 10);
      await step(`a ${resumeMode} session on ${resumeDeck} cut by a restart and resumed`, async () => {
        await toDeckList(app, lang, () => app.click('#settings-back'));
        await openSession(app, lang, resumeDeck, resumeMode);
        ledger.session = { key: sessionKey(resumeDeck, 10, resumeMode) };
        const flash = resumeMode === 'flash';
        const next = () => (flash ? app.nextCard() : app.nextWritingCard());
        const give = (word, right) => (flash
          ? answerFlash(app, ledger, 'flash', word, right, false)
          : answerWriting(app, ledger, word, right));
        // Three answers, the second wrong.
        for (const right of [true, false, true]) {
          const word = await next();
          await give(word, right);
        }
        await next();
        const before = await pageRecord(app);
        ledger.session.record = before;
        assert.deepEqual([...before.cardIds].sort(), [...resumeCards].sort());
        assert.equal(before.history.length, 2);
        await checkStored(app, ledger);

        await app.restart();
        await app.shown('#decks-title', T('page.decks.title'));
        await app.deckList({ first: DECKS.user_custom.meta.titles[lang] });
        await checkStored(app, ledger);
        await openSession(app, lang, resumeDeck, resumeMode);
        const remaining = before.cardIds.filter((w) => !before.history.includes(w));
        const answered = [];
        for (let word = await next(); word !== null; word = await next()) {
          if (answered.length === 0) {
            assert.deepEqual(await pageRecord(app), before, 'the session resumed as it was left');
            assert.equal(await app.text('.progress-text'), `2 / 10 ${T('page.trainer.done')}`);
          }
          assert.ok(remaining.includes(word) && !answered.includes(word), `${word} was still to answer`);
          answered.push(word);
          ledger.session.record = await pageRecord(app);
          await checkStored(app, ledger);
          await give(word, true);
        }
        assert.deepEqual(answered.sort(), remaining.sort());
        await checkFinished(app, lang, ledger);
        // The sound switch survived the restart.
        assert.equal(await app.exec(() => isMuted()), true);
      });
    }, { timeout: 240000 });
}
