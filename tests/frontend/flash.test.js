'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { openApp, deckAssets, deck } = require('./harness');

const DECKS = {
  t: deck(['Olá', 'Bom dia']),
  x: {
    _metadata: { titles: { de: 'X <Deck>' } },
    items: { 'Sou <b>"eu"</b> & tu': { de: 'Ich <i>bin</i>', en: '', lvl: 0, next: 0 } },
  },
};

async function flashApp(opts = {}) {
  const app = await openApp({ assets: deckAssets(DECKS, { index: false, ...opts.extra }), storage: opts.storage });
  app.window.Math.random = () => 0;
  return app;
}

test('trainer entry: no deck, no count, unknown deck', async () => {
  const app = await flashApp();
  await app.openTrainer('trainer?limit=10');
  assert.ok(['', '#'].includes(app.window.location.hash));

  await app.openTrainer('trainer?deck=t&limit=abc');
  assert.ok(!app.$('#page-trainer').classList.contains('hidden'));
  assert.ok(app.$('#page-decks').classList.contains('hidden'));
  const box = app.$('.setup-box');
  assert.equal(box.querySelector('h1').textContent, 'Testdeck');
  assert.equal(box.querySelectorAll('.session-btn').length, 2);
  app.click('.setup-box [data-mode="write"]');
  const counts = app.$$('.setup-box .session-btn');
  assert.deepEqual(counts.map((b) => b.textContent), ['10', '20', '30', app.window.__('page.trainer.all') + ' (2)']);
  app.click(counts[3]);
  assert.match(app.window.location.hash, /^#trainer\?deck=t&limit=2&mode=write&t=\d+$/);

  await app.openTrainer('trainer?deck=nothere&limit=10');
  const err = app.$('#trainer-content .no-decks');
  assert.ok(err.textContent.startsWith(app.window.__('page.trainer.error') + ' '));
  app.click(err.querySelector('.session-btn'));
  await app.settle();
  assert.ok(['', '#'].includes(app.window.location.hash));
  app.close();
});

test('card texts are shown as text; front falls back to German; label names the UI language', async () => {
  const app = await flashApp({ storage: { fv_lang: 'en' } });
  await app.openTrainer('trainer?deck=x&limit=abc');
  assert.equal(app.$('.setup-box h1').textContent, 'X <Deck>');
  await app.openTrainer('trainer?deck=x&limit=10');
  assert.equal(app.$('.card-front').textContent, 'Ich <i>bin</i>');
  assert.equal(app.$('.card-back-text').textContent, 'Sou <b>"eu"</b> & tu');
  assert.equal(app.$('.card-back i'), null);
  assert.equal(app.$('.card-back').getAttribute('translate'), 'no');
  const label = app.window.__('card.label.en');
  assert.equal(app.$('.card-label').textContent, label && label !== 'card.label.en' ? label : 'EN');
  app.close();
});

test('turning the card, its recording and the playback buttons', async () => {
  const app = await flashApp({ extra: { audio: (p) => ({ status: p.includes('ol') ? 200 : 404 }) } });
  await app.openTrainer('trainer?deck=t&limit=10');
  assert.equal(app.state().currentWord, 'Olá');
  const src = 'data/audio/' + app.window.generateCleanFileName('Olá') + '.mp3';
  const player = app.$('.card-back .audio-container-back #tts-player');
  const symbol = () => app.$('#play-btn').textContent;
  // The element gets the recording's bytes only when first played.
  assert.equal(player.getAttribute('src'), null);
  assert.equal(player.getAttribute('data-src'), src);
  assert.equal(player.getAttribute('preload'), 'none');
  assert.ok(!app.fetches.some((f) => f.method === 'GET' && f.path.startsWith('data/audio/')), 'nothing fetched before a play');
  assert.ok(app.$('#controls').classList.contains('hidden'));

  // Clicks on the playback buttons do not turn the card.
  app.click('#play-btn');
  assert.equal(symbol(), '\u23F8');
  await app.settle();
  assert.match(player.getAttribute('src'), /^blob:/);
  app.click('#slow-btn');
  await app.settle();
  assert.equal(app.state().isFlipped, false);
  assert.deepEqual(app.sounds.map((s) => [s.src, s.rate]), [[src, 1], [src, 0.75]]);
  assert.equal(app.fetches.filter((f) => f.method === 'GET' && f.path.startsWith('data/audio/')).length, 1, 'fetched once');
  // The symbol follows the element.
  for (const [type, shown] of [['playing', '\u23F8'], ['pause', '\u25B6'], ['playing', '\u23F8'], ['ended', '\u25B6'], ['error', '\u25B6']]) {
    player.dispatchEvent(new app.window.Event(type));
    assert.equal(symbol(), shown, type);
  }

  app.sounds.length = 0;
  app.click('.card-front');
  assert.equal(app.state().isFlipped, true);
  assert.ok(!app.$('.card-back').classList.contains('hidden'));
  assert.ok(!app.$('#controls').classList.contains('hidden'));
  await app.settle();
  assert.deepEqual(app.sounds.map((s) => [s.src, s.rate]), [[src, 1]]);
  app.click('#flashcard');
  await app.settle();
  assert.equal(app.sounds.length, 1, 'a turned card does not turn again');
  const url = player.getAttribute('src');
  assert.equal(app.objectUrls.get(url), src);

  // The next card has no recording: no block, turning plays nothing.
  app.clock.now += 600;
  app.click('.control-btn.right');
  await app.settle();
  assert.equal(app.state().currentWord, 'Bom dia');
  assert.equal(app.$('.audio-container-back'), null);
  assert.ok(!app.objectUrls.has(url), "the left card's recording is released");
  // Not read to its end (jsdom's elements never play): it plays on, muted and
  // out of sight, and is emptied once it has ended.
  assert.equal(player.getAttribute('src'), url, 'not emptied while it reads');
  assert.ok(player.muted && player.closest('#retired-media') && !player.id);
  assert.equal(app.$$('#tts-player').length, 0, 'the next card has none');
  player.dispatchEvent(new app.window.Event('ended'));
  assert.equal(player.getAttribute('src'), url, 'emptied at an idle moment, not at once');
  await app.settle();
  assert.equal(player.getAttribute('src'), null, "the left card's element is emptied");
  assert.ok(!player.isConnected);
  app.sounds.length = 0;
  app.window.flipCard();
  await app.settle();
  assert.deepEqual(app.sounds, []);
  app.clock.now += 600;
  app.click('.control-btn.wrong');
  await app.settle();
  assert.deepEqual(app.sounds.map((s) => s.src), ['sounds/wrong.wav']);
  assert.equal(app.data().word_progress['Bom dia'].lvl, 0);
  app.close();
});

test('a recording that cannot be had leaves \u25B6 and is tried again; a pause while it is fetched calls the play off', async () => {
  const app = await flashApp({ extra: { audio: () => ({ status: 200 }) } });
  await app.openTrainer('trainer?deck=t&limit=10');
  const w = app.window;
  const realFetch = w.fetch;
  let getStatus = 500;
  let hold = null;
  w.fetch = async (input, init = {}) => {
    if ((init.method || 'GET') === 'GET' && String(input).startsWith('data/audio/')) {
      if (hold) await hold;
      if (getStatus !== 200) return new w.Response('', { status: getStatus });
    }
    return realFetch(input, init);
  };
  const symbol = () => app.$('#play-btn').textContent;
  const plays = () => app.sounds.filter((s) => s.src.startsWith('data/audio/')).length;

  app.click('#play-btn');
  await app.settle();
  assert.equal(symbol(), '\u25B6');
  assert.equal(plays(), 0);
  assert.equal(app.$('#tts-player').getAttribute('src'), null);

  getStatus = 200;
  let release;
  hold = new Promise((r) => { release = r; });
  app.click('#play-btn');
  assert.equal(symbol(), '\u23F8');
  app.click('#play-btn'); // a second click while the bytes are on their way: pause
  assert.equal(symbol(), '\u25B6');
  release();
  await app.settle();
  assert.equal(plays(), 0, 'called off');
  hold = null;
  app.click('#play-btn');
  await app.settle();
  assert.equal(plays(), 1);
  assert.deepEqual(app.errors(), []);
  app.close();
});

test('a card is put on screen unturned, whatever happened while it was prepared', async () => {
  const app = await flashApp();
  await app.openTrainer('trainer?deck=t&limit=10');
  const w = app.window;
  const real = w.audioFileExists;
  let release;
  w.audioFileExists = () => new Promise((r) => { release = () => r(false); });
  w.flipCard();
  app.clock.now += 600;
  const answering = w.submitAnswer(true);
  await app.settle();
  assert.equal(app.$('.card-front').textContent, 'de:Olá', 'old card stays meanwhile');
  w.flipCard();
  assert.equal(app.state().isFlipped, false, 'the old, turned card does not turn again');
  app.state().isFlipped = true;
  app.clock.now += 600;
  await w.submitAnswer(false); // refused: the answer is still being processed
  release();
  await answering;
  w.audioFileExists = real;
  assert.equal(app.$('.card-front').textContent, 'de:Bom dia');
  assert.equal(app.state().isFlipped, false);
  assert.ok(app.$('.card-back').classList.contains('hidden'));
  assert.equal(app.data().word_progress['Bom dia'], undefined);
  app.close();
});

test('a card left on the hidden trainer page is neither turned nor answered', async () => {
  const app = await flashApp();
  await app.openTrainer('trainer?deck=t&limit=10');
  app.window.flipCard();
  app.$('#page-trainer').classList.add('hidden'); // the learner went to another page
  app.clock.now += 600;
  await app.window.submitAnswer(true);
  assert.equal(app.data().word_progress, undefined);
  app.$('#page-trainer').classList.remove('hidden');
  app.clock.now += 600;
  await app.window.submitAnswer(true);
  await app.settle();
  assert.ok(app.data().word_progress['Olá']);
  app.$('#page-trainer').classList.add('hidden');
  app.window.flipCard();
  assert.equal(app.state().isFlipped, false);
  app.close();
});

test('the page keys drive the card: Space turns, 1 answers wrong, Enter right', async () => {
  const app = await flashApp();
  await app.openTrainer('trainer?deck=t&limit=10');
  const body = { target: app.document.body };
  app.key('Enter', body);
  app.key('1', body);
  await app.settle();
  assert.equal(app.data().word_progress, undefined, 'no answer before the turn');
  const space = app.key(' ', body);
  assert.ok(space.defaultPrevented);
  assert.equal(app.state().isFlipped, true);
  app.clock.now += 600;
  app.key('1', body);
  await app.settle();
  assert.equal(app.data().word_progress['Olá'].lvl, 0);
  assert.equal(app.state().currentWord, 'Bom dia');
  app.key('ArrowDown', body);
  app.clock.now += 600;
  app.key('Enter', body);
  await app.settle();
  assert.equal(app.data().word_progress['Bom dia'].lvl, 1);
  app.close();
});
