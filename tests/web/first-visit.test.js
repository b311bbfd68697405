'use strict';
// A learner's first visit to the web build: the deck list, a flash card whose
// recording is fetched and played, and what was learnt still there after a
// reload.
const assert = require('node:assert/strict');
const { webJourney } = require('./lib/web-journey');

webJourney('first visit: decks, a card with its recording, progress after a reload', async (browser, server) => {
  await browser.open();
  const decks = await browser.deckList();
  assert.deepEqual(decks.map((d) => d.id), ['user_custom', 'smalltalk', 'eu_pt_check', 'a1', 'test', 'compras', 'love']);

  // Ten a1 cards, every one with a recording, which plays as the card turns.
  await browser.click('.deck-title[data-deck="a1"]');
  await browser.shown('.setup-box [data-mode]');
  await browser.click('.setup-box [data-mode="flash"]');
  await browser.shown('.setup-box [data-count]');
  await browser.click('.setup-box [data-count="10"]');
  await browser.shown('#flashcard');
  const word = await browser.exec(() => trainerState.currentWord);
  const recording = `/data/audio/${await browser.exec((w) => generateCleanFileName(w), word)}.mp3`;
  await browser.keys('Space');
  await browser.shown('#controls');
  const played = await browser.waitFor(async () => (await browser.soundEvents()).find((e) => e.ok),
    { message: 'the recording to play' });
  assert.ok(played, JSON.stringify(played));
  assert.deepEqual((await browser.soundEvents()).filter((e) => !e.ok), []);
  assert.ok(server.requests.includes(`GET ${recording}`), `${recording} fetched from the site`);
  await browser.keys('Enter');
  await browser.shown('.progress-text', '1 / 10');

  await browser.go('');
  await browser.deckList();
  await browser.refresh();
  await browser.deckList();
  const stored = JSON.parse((await browser.storageEntries())['fv_app_app_data.json']);
  assert.deepEqual(Object.keys(stored.word_progress), [word]);
  assert.equal(stored.word_progress[word].lvl, 1);
  await browser.go(`trainer?deck=a1&limit=10&mode=flash&t=${Date.now()}`);
  await browser.shown('.progress-text', '1 / 10');
  assert.deepEqual(await browser.consoleErrors(), []);
});
