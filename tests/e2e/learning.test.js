'use strict';
// Training in the real window: whole sessions by keyboard, leaving and
// resuming across a restart, the writing exercise, recordings, the verb
// pop-up and the personal word list, each checked against the files on disk.
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { journey } = require('./lib/journey');

const ROOT = path.resolve(__dirname, '..', '..');
const deckKeys = (id) => {
  const deck = JSON.parse(fs.readFileSync(path.join(ROOT, 'frontend', 'data', 'flashcards', `${id}.json`), 'utf8'));
  return Object.keys(deck.items || deck);
};
const A1_FIRST_TEN = deckKeys('a1').slice(0, 10);
const sessionKeys = (data) => Object.keys(data || {}).filter((k) => k.startsWith('fv_session:'));

journey('a whole flash-card session of ten a1 cards by keyboard, some answered wrong', async (app) => {
  await app.deckList();
  await app.click('.deck-title[data-deck="a1"]');
  await app.shown('.setup-box', 'Übungsmodus wählen');
  assert.equal(await app.text('.setup-box h1'), 'A1 Wortschatz (Erweitert)');
  await app.shot('trainer-mode-choice');
  await app.click('.setup-box [data-mode="flash"]');
  await app.shown('.setup-box', '200 Karten verfügbar');
  assert.deepEqual(await app.exec(() => [...document.querySelectorAll('.setup-box [data-count]')]
    .map((b) => b.textContent)), ['10', '20', '30', 'Alle (200)']);
  await app.shot('trainer-card-count');
  await app.click('.setup-box [data-count="10"]');

  const missed = [];
  let answers = 0;
  const t0 = Date.now();
  for (let word = await app.nextCard(); word !== null; word = await app.nextCard()) {
    assert.ok(A1_FIRST_TEN.includes(word), `${word} is one of the first ten cards`);
    assert.ok(answers < 25, 'the session ends');
    if (answers === 0) {
      assert.equal(await app.text('.progress-text'), '0 / 10 erledigt');
      assert.equal(await app.exec(() => document.querySelector('.card-label').textContent), 'Deutsch');
      await app.shot('trainer-front');
    }
    // Every third answer is wrong, each time for a card not missed before.
    const right = answers % 3 !== 1 || missed.includes(word);
    if (!right) missed.push(word);
    await app.answer(right);
    answers++;
  }
  await app.shown('.finished-box', 'Session beendet!');
  assert.equal(answers, 10 + missed.length);
  assert.ok(missed.length >= 3);
  assert.equal(await app.exec(() => document.querySelector('#trainer-content .progress-bar')), null);
  await app.shot('trainer-finish');

  const data = await app.dataJson();
  assert.deepEqual(Object.keys(data.word_progress).sort(), [...A1_FIRST_TEN].sort());
  const now = Date.now() / 1000;
  for (const [word, rec] of Object.entries(data.word_progress)) {
    // Missed once, then right: back to level 0, then up to 1; never missed: 0 to 1.
    assert.equal(rec.lvl, 1, word);
    assert.ok(rec.next >= Math.floor(t0 / 1000) + 60 && rec.next <= now + 61, `${word} next ${rec.next}`);
  }
  assert.deepEqual(sessionKeys(data), []);
  assert.equal(data.word_progress_write, undefined);
});

journey('leaving through the logo keeps the session, which resumes after a restart', async (app) => {
  await app.startTrainer('a1', 'flash', 10);
  for (const right of [true, false, true, true]) {
    await app.nextCard();
    await app.answer(right);
  }
  await app.nextCard();
  assert.equal(await app.text('.progress-text'), '3 / 10 erledigt');
  const before = await app.session();
  assert.equal(before.history.length, 3);
  assert.equal(before.ignore.length, 1);

  await app.click('.logo');
  await app.deckList();
  const record = (await app.dataJson())['fv_session:a1:10:flash'];
  assert.deepEqual(record, { cardIds: before.cardIds, history: before.history, ignore: before.ignore });

  await app.restart();
  await app.startTrainer('a1', 'flash', 10);
  await app.nextCard();
  assert.equal(await app.text('.progress-text'), '3 / 10 erledigt');
  const after = await app.session();
  assert.deepEqual([after.cardIds, after.history, after.ignore], [before.cardIds, before.history, before.ignore]);
  assert.ok(!after.history.includes(after.currentWord));
  assert.deepEqual((await app.dataJson())['fv_session:a1:10:flash'], record);

  // Abort: declined keeps the card, confirmed removes the record and shows the decks.
  await app.click('.abort-btn');
  await app.shown('#confirm-overlay', 'Möchtest du die Übung wirklich abbrechen?');
  await app.shot('trainer-abort-confirm');
  await app.click('#confirm-cancel');
  await app.gone('#confirm-overlay');
  assert.equal((await app.session()).currentWord, after.currentWord);
  await app.click('.abort-btn');
  await app.click('#confirm-ok');
  await app.deckList();
  await app.waitFor(async () => sessionKeys(await app.dataJson()).length === 0, { message: 'record deleted' });
  assert.equal(await app.session(), null);
  assert.equal(Object.keys((await app.dataJson()).word_progress).length, 4);
});

journey('the writing exercise judges typed answers, accents included', async (app) => {
  // The first four a1 cards; "Olá" is the one with an accent.
  const cards = A1_FIRST_TEN.slice(0, 4);
  assert.ok(cards.includes('Olá'));
  await app.go(`trainer?deck=a1&limit=4&mode=write&t=${Date.now()}`);
  let missedOla = false;
  let sawRight = false;
  for (let turn = 0; turn < 8; turn++) {
    const word = await app.nextWritingCard();
    if (word === null) break;
    assert.ok(cards.includes(word));
    assert.equal(await app.exec(() => document.querySelector('.card-label').textContent), 'Deutsch \u2192 PT');
    if (word === 'Olá' && !missedOla) {
      // Without its accent the answer is wrong; the right text is shown in bold.
      missedOla = true;
      await app.sendKeys('#write-input', 'ola');
      await app.keys('Enter');
      await app.shown('.write-wrong', '\u2717 Falsch \u2013 Richtig: Olá');
      assert.equal(await app.text('.write-wrong b'), 'Olá');
      await app.shown('.write-next', 'Nächstes Wort');
      assert.equal(await app.exec(() => document.querySelector('.write-submit')), null);
      const s = await app.session();
      assert.equal(s.cardIds[s.cardIds.length - 1], 'Olá');
      assert.ok(!s.history.includes('Olá'));
      await app.shot('writing-wrong');
      await app.keys('Enter'); // Enter anywhere asks for the next word
      continue;
    }
    // Case and the listed punctuation do not count; the accent is typed.
    const typed = `${word.toUpperCase()}!`;
    await app.sendKeys('#write-input', typed);
    assert.equal(await app.exec(() => document.getElementById('write-input').value), typed);
    await app.click('.write-submit');
    await app.shown('.write-correct', '\u2713 Richtig!');
    if (!sawRight) {
      sawRight = true;
      await app.shot('writing-right', { both: false });
    }
  }
  await app.shown('.finished-box', 'Session beendet!');
  assert.ok(missedOla, '"Olá" came up');

  const data = await app.dataJson();
  assert.equal(data.word_progress, undefined);
  assert.deepEqual(Object.keys(data.word_progress_write).sort(), [...cards].sort());
  for (const rec of Object.values(data.word_progress_write)) assert.equal(rec.lvl, 1);
  assert.deepEqual(sessionKeys(data), []);
});

// Every smalltalk card but "Foi um prazer." is due next year, so that card is
// the first of a new session.
const smalltalkProgress = {};
for (const key of deckKeys('smalltalk')) {
  if (key !== 'Foi um prazer.') smalltalkProgress[key] = { lvl: 3, next: Math.floor(Date.now() / 1000) + 365 * 86400 };
}

journey('recordings, highlighted verbs and the conjugation pop-up', async (app) => {
  // "Bom dia" (a1) has a recording: the back shows the audio block.
  await app.go(`trainer?deck=a1&limit=1&t=${Date.now()}`);
  assert.equal(await app.nextCard(), 'Bom dia');
  await app.keys('Space');
  await app.shown('#controls');
  await app.shown('.card-back .audio-container-back #play-btn', '\u25B6');
  assert.equal(await app.text('#slow-btn'), '\u{1F422}');
  assert.match(await app.exec(() => document.querySelector('.audio-container-back').getAttribute('data-src')),
    /^data\/audio\/bom_dia_[0-9a-f]{10}\.mp3$/);
  await app.shot('trainer-back-audio');

  // A love card has none.
  await app.go(`trainer?deck=love&limit=1&t=${Date.now()}`);
  assert.equal(await app.nextCard(), 'amor');
  await app.keys('Space');
  await app.shown('.card-back-text', 'amor');
  assert.equal(await app.exec(() => document.querySelector('.audio-container-back, [data-src]')), null);

  // "Foi um prazer.": "Foi" opens "ser" with its preterite.
  await app.go(`trainer?deck=smalltalk&limit=1&t=${Date.now()}`);
  assert.equal(await app.nextCard(), 'Foi um prazer.');
  await app.keys('Space');
  await app.shown('.card-back-text .verb-highlight', 'Foi');
  assert.equal(await app.exec(() => document.querySelector('.card-back-text').textContent), 'Foi um prazer.');
  assert.equal(await app.exec(() => document.querySelector('.verb-highlight').dataset.verbIdx), '0');
  await app.shot('trainer-back-verbs');
  await app.click('.verb-highlight');
  await app.shown('.verb-popup-overlay .verb-popup');
  const popup = await app.exec(() => ({
    infinitive: document.querySelector('.vp-infin').textContent,
    translation: document.querySelector('.vp-trans').textContent,
    tables: [...document.querySelectorAll('.vp-table')].map((t) => ({
      caption: t.querySelector('caption').textContent,
      rows: [...t.querySelectorAll('tr')].map((r) => [r.querySelector('.vp-person').textContent,
        r.querySelector('.vp-form').textContent]),
    })),
  }));
  assert.equal(popup.infinitive, 'ser');
  assert.equal(popup.translation, 'sein (dauerhaft)');
  assert.deepEqual(popup.tables.map((t) => t.caption), ['Presente', 'Pretérito Perfeito']);
  assert.deepEqual(popup.tables[1].rows, [['eu', 'fui'], ['tu', 'foste'], ['ele/ela/você', 'foi'],
    ['nós', 'fomos'], ['vocês/eles/elas', 'foram']]);
  await app.shot('trainer-verb-popup');
  await app.click('.vp-close');
  await app.gone('.verb-popup-overlay');
  assert.equal(await app.exec(() => trainerState.isFlipped), true);
}, { files: { 'app_data.json': { word_progress: smalltalkProgress } } });

journey('starring cards fills My Words, which trains them and lets one be removed', async (app) => {
  await app.go(`trainer?deck=a1&limit=10&t=${Date.now()}`);
  const starred = [];
  for (let i = 0; i < 2; i++) {
    starred.push(await app.nextCard());
    await app.shown('#flashcard .bookmark-btn', '\u2B50');
    await app.click('#flashcard .bookmark-btn');
    await app.gone('#flashcard .bookmark-btn');
    assert.equal(await app.exec(() => trainerState.isFlipped), false, 'the star does not turn the card');
    assert.deepEqual(await app.dataJson('user_custom.json'), starred);
    await app.answer(true);
  }
  await app.click('.logo');
  const decks = await app.deckList();
  assert.equal(decks[0].id, 'user_custom');

  await app.startTrainer('user_custom', 'flash', 10);
  const first = await app.nextCard();
  assert.ok(starred.includes(first));
  assert.equal(await app.text('.progress-text'), '0 / 2 erledigt');
  await app.shown('#flashcard .bookmark-btn.remove-btn', '\u{1F5D1}');
  await app.shot('trainer-my-words');
  await app.answer(true);
  const second = await app.nextCard();
  assert.equal(second, starred.find((w) => w !== first));
  await app.click('#flashcard .remove-btn');
  // The removed card leaves the session; nothing else remains.
  await app.shown('.finished-box');
  assert.deepEqual(await app.dataJson('user_custom.json'), [first]);
  const data = await app.dataJson();
  assert.equal(data.word_progress[second].lvl, 1, 'removing keeps the progress');
  assert.equal(data.word_progress[first].lvl, 2);
  // The finished My Words session is gone; the a1 one, left by the logo, stays.
  assert.deepEqual(sessionKeys(data), ['fv_session:a1:10:flash']);
});
