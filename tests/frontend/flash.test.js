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
  const block = app.$('.card-back .audio-container-back');
  const symbol = () => app.$('#play-btn').textContent;
  const recordings = () => app.sounds.filter((s) => s.src === src).map((s) => [s.src, s.rate, s.offset]);
  // The recording is fetched and decoded once the card is on screen, at an idle moment.
  assert.equal(block.getAttribute('data-src'), src);
  await app.waitFor(() => app.fetches.some((f) => f.method === 'GET' && f.path.startsWith('data/audio/')),
    { message: 'the recording readied ahead' });
  assert.ok(app.$('#controls').classList.contains('hidden'));

  // Clicks on the playback buttons do not turn the card; ⏸ pauses, ▶ resumes.
  app.click('#play-btn');
  assert.equal(symbol(), '\u23F8');
  await app.settle();
  assert.deepEqual(recordings(), [[src, 1, 0]]);
  app.click('#slow-btn'); // ⏸ shows: a pause
  assert.equal(symbol(), '\u25B6');
  assert.equal(app.voices.size, 0, 'silent at once');
  app.click('#slow-btn'); // resumes where it was, slower
  await app.settle();
  assert.equal(symbol(), '\u23F8');
  assert.equal(app.state().isFlipped, false);
  assert.deepEqual(recordings().map(([s, rate]) => [s, rate]), [[src, 1], [src, 0.75]]);
  assert.ok(recordings()[1][2] > 0, 'from the paused place');
  assert.equal(app.fetches.filter((f) => f.method === 'GET' && f.path.startsWith('data/audio/')).length, 1, 'fetched once');
  app.endSounds(src);
  assert.equal(symbol(), '\u25B6', 'ended');

  app.sounds.length = 0;
  app.click('.card-front');
  assert.equal(app.state().isFlipped, true);
  assert.ok(!app.$('.card-back').classList.contains('hidden'));
  assert.ok(!app.$('#controls').classList.contains('hidden'));
  await app.settle();
  assert.deepEqual(recordings(), [[src, 1, 0]], 'turning plays it from the start');
  assert.equal(symbol(), '\u23F8');
  app.click('#flashcard');
  await app.settle();
  assert.equal(app.sounds.length, 1, 'a turned card does not turn again');

  // The next card has no recording: no block, turning plays nothing; the
  // left card's recording stops at once.
  app.clock.now += 600;
  app.click('.control-btn.right');
  await app.settle();
  assert.equal(app.state().currentWord, 'Bom dia');
  assert.equal(app.$('.audio-container-back'), null);
  assert.equal([...app.voices].filter((v) => v.buffer.asset === src).length, 0, "the left card's recording is silent");
  assert.equal(app.window.currentRecording(), null);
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

test('what a click on \u25B6 or \u{1F422} does follows the symbol: a turn still on its way is taken over, \u23F8 pauses', async () => {
  const app = await flashApp({ extra: { audio: () => ({ status: 200 }) } });
  await app.openTrainer('trainer?deck=t&limit=10');
  const w = app.window;
  const realFetch = w.fetch;
  let getStatus = 200;
  let hold = null;
  w.fetch = async (input, init = {}) => {
    if ((init.method || 'GET') === 'GET' && String(input).startsWith('data/audio/')) {
      if (hold) await hold;
      if (getStatus !== 200) return new w.Response('', { status: getStatus });
    }
    return realFetch(input, init);
  };
  const symbol = () => app.$('#play-btn').textContent;
  const plays = () => app.sounds.filter((s) => s.src.startsWith('data/audio/')).map((s) => s.rate);
  let release;

  // [what the learner does while the turn's recording is on its way, what plays, symbol]
  const cases = [
    ['slow', [0.75], '\u23F8'],
    ['play', [1], '\u23F8'],
    ['play, play', [], '\u25B6'], // the second click pauses: ⏸ showed
  ];
  for (const [clicks, heard, shown] of cases) {
    hold = new Promise((r) => { release = r; });
    await app.openTrainer('trainer?deck=t&limit=10');
    app.sounds.length = 0;
    w.turnCard();
    assert.equal(symbol(), '\u25B6', 'nothing plays yet');
    for (const click of clicks.split(', ')) app.click(click === 'slow' ? '#slow-btn' : '#play-btn');
    release();
    await app.settle();
    hold = null;
    assert.deepEqual(plays(), heard, clicks);
    assert.equal(symbol(), shown, clicks);
  }

  // A recording that cannot be had leaves ▶ and is tried again.
  getStatus = 500;
  await app.openTrainer('trainer?deck=t&limit=10');
  app.sounds.length = 0;
  app.click('#play-btn');
  await app.settle();
  assert.equal(symbol(), '\u25B6');
  assert.deepEqual(plays(), []);
  getStatus = 200;
  app.click('#play-btn');
  await app.settle();
  assert.deepEqual(plays(), [1]);
  assert.deepEqual(app.errors(), []);
  app.close();
});

test('a recording whose end never comes counts as ended', async () => {
  const app = await flashApp({ extra: { audio: () => ({ status: 200 }) } });
  await app.openTrainer('trainer?deck=t&limit=10');
  const player = app.window.currentRecording();
  const ended = new Promise((r) => player.addEventListener('ended', r));
  app.window.turnCard();
  await app.settle();
  assert.equal(app.$('#play-btn').textContent, '\u23F8');
  // The output never reports the end (a stalled output): the clock does,
  // a grace period after the due end (1 s of sound here).
  await ended;
  assert.equal(app.$('#play-btn').textContent, '\u25B6');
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
