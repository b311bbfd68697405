'use strict';
// The learner's own take on a card: recorded from the microphone (R or 🎙),
// kept in memory for that card only, played alone (V) or after the card's
// recording, drawn beside it; a microphone that cannot be had leaves a line
// and a disabled button, and the card works as before.
const test = require('node:test');
const assert = require('node:assert/strict');
const { openApp, deckAssets, deck } = require('./harness');

const DECKS = { t: deck(['Olá', 'Bom dia']) };

// Every card has a recording the page can fetch and decode.
function assets() {
  const decks = deckAssets(DECKS, { index: false });
  return (path, method) => (path.startsWith('data/audio/') ? { status: 200, body: method === 'HEAD' ? null : 'mp3' } : decks(path, method));
}

async function takeApp(opts = {}) {
  const app = await openApp({ assets: assets(), ...opts });
  app.window.Math.random = () => 0;
  app.live = () => app.$('#live-region').textContent;
  app.record = () => app.$('.take-block .take-record');
  // A flash card, turned, with its take controls on screen.
  app.turnedCard = async () => {
    await app.openTrainer('trainer?deck=t&limit=10');
    app.key(' ');
    await app.settle();
  };
  app.untilRecording = () => app.waitFor(() => app.window.takeState() === 'recording', { message: 'recording' });
  return app;
}

test('a take: R starts it from the microphone, the button and the meter show it, R stops it; V plays it, compare plays the recording then the take', async () => {
  const app = await takeApp();
  const w = app.window;
  await app.turnedCard();
  const record = app.record();
  assert.equal(record.getAttribute('aria-pressed'), 'false');
  assert.ok(app.$('.take-play').hidden && app.$('.take-compare').hidden, 'nothing to play before a take');
  assert.equal(record.getAttribute('aria-label'), w.__('page.trainer.take_record'));

  app.key('r');
  await app.untilRecording();
  assert.equal(record.getAttribute('aria-pressed'), 'true');
  assert.ok(record.classList.contains('recording'));
  assert.equal(app.live(), w.__('page.trainer.take_recording'));
  // Raw samples from the default microphone, through a worklet module of its own.
  assert.deepEqual(app.mic.modules, ['js/trainer/capture-worklet.js']);
  assert.equal(app.mic.requests[0].audio.echoCancellation, false);
  assert.equal(app.mic.requests[0].video, false);
  // The card's recording, which played on turning, gave way.
  assert.equal(w.currentRecording().playing, false);
  app.mic.feed(1.5, 0.25);
  const meter = app.$('.take-level-fill').style.transform;
  assert.match(meter, /^scaleX\(0\.[1-9]/, 'the meter moves with the voice');

  app.key('R'); // caps lock on: the same key
  await app.settle();
  assert.equal(w.takeState(), 'idle');
  assert.equal(record.getAttribute('aria-pressed'), 'false');
  assert.equal(app.live(), w.__('page.trainer.take_recorded'));
  assert.equal(w.currentTake().samples.length, 1.5 * 48000);
  assert.equal(app.mic.streams[0].track.readyState, 'ended', 'the microphone is let go');
  assert.ok(app.mic.nodes[0].stopped);
  assert.ok(!app.$('.take-play').hidden && !app.$('.take-compare').hidden);
  assert.equal(app.$('.take-waves').hidden, false);

  // V plays the take.
  const before = app.sounds.length;
  app.key('v');
  const played = app.sounds.slice(before);
  assert.deepEqual(played.map((s) => s.src), ['(made)']);
  assert.equal(played[0].voice.buffer.duration, 1.5);

  // After 🐢 the recording is compared at 0.75, then the take follows it.
  app.click('#slow-btn');
  await app.settle();
  const start = app.sounds.length;
  app.click('.take-compare');
  await app.settle();
  const pair = app.sounds.slice(start);
  assert.deepEqual(pair.map((s) => [s.src, s.rate]), [[pair[0].src, 0.75], ['(made)', 1]]);
  // Back to back on the output's clock: the take starts where the slow model ends.
  assert.ok(Math.abs(pair[1].when - (pair[0].when + 1 / 0.75)) < 1e-9, JSON.stringify(pair.map((s) => s.when)));
  assert.equal(w.currentRecording().playing, false, 'the player itself is not playing the model');
  app.close();
});

test('a take stops by itself at 10 s, keeping exactly 10 s', async () => {
  const app = await takeApp();
  await app.turnedCard();
  app.click('.take-record');
  await app.untilRecording();
  app.mic.feed(12);
  await app.settle();
  assert.equal(app.window.takeState(), 'idle');
  assert.equal(app.window.currentTake().samples.length, 10 * 48000);
  assert.equal(app.live(), app.window.__('page.trainer.take_recorded'));
  assert.equal(app.mic.streams[0].track.readyState, 'ended');
  app.close();
});

test('a microphone that cannot be had: a line on the card, the button off for the session, the card answers as before', async () => {
  const cases = [
    { microphone: 'NotAllowedError', line: 'page.trainer.take_refused' },
    { microphone: 'NotFoundError', line: 'page.trainer.take_no_microphone' },
    { microphone: 'NotReadableError', line: 'page.trainer.take_failed' },
    { workletFails: true, line: 'page.trainer.take_failed' },
  ];
  for (const c of cases) {
    const app = await takeApp(c);
    const w = app.window;
    await app.turnedCard();
    app.key('r');
    await app.waitFor(() => w.takeProblem() !== null, { message: 'the problem' });
    await app.settle();
    const what = JSON.stringify(c);
    assert.equal(app.$('.take-problem').textContent, w.__(c.line), what);
    assert.equal(app.$('.take-problem').hidden, false, what);
    assert.equal(app.live(), w.__(c.line), what);
    assert.equal(app.record().disabled, true, what);
    assert.equal(app.record().getAttribute('aria-pressed'), 'false', what);
    for (const s of app.mic.streams) assert.equal(s.track.readyState, 'ended', what);
    // R asks no more; the card answers by key as before.
    const asked = app.mic.requests.length;
    app.key('r');
    await app.settle();
    assert.equal(app.mic.requests.length, asked, what);
    app.key('Enter');
    await app.waitFor(() => app.state().currentWord === 'Bom dia' && app.$('.take-problem'), { message: 'the next card' });
    app.key(' ');
    await app.settle();
    // The next card says it too, and its button stays off.
    assert.equal(app.record().disabled, true, what);
    assert.equal(app.$('.take-problem').textContent, w.__(c.line), what);
    assert.deepEqual(app.errors().filter((e) => !/recording a take failed/.test(e.text)), [], what);
    app.close();
  }
});

test('a new take replaces the old one; leaving the card, answering or a sound ends and drops what is running', async () => {
  const app = await takeApp();
  const w = app.window;
  await app.turnedCard();
  app.key('r');
  await app.untilRecording();
  app.mic.feed(1);
  app.key('r');
  const first = w.currentTake();
  app.key('r');
  await app.untilRecording();
  assert.equal(w.currentTake(), first, 'the old take stays until the new one is done');
  app.mic.feed(2);
  app.key('r');
  assert.notEqual(w.currentTake(), first);
  assert.equal(w.currentTake().samples.length, 2 * 48000);

  // The recording's ▶ ends a running take first, keeping what it has.
  app.key('r');
  await app.untilRecording();
  app.mic.feed(0.5);
  app.click('#play-btn');
  await app.settle();
  assert.equal(w.takeState(), 'idle');
  assert.equal(w.currentTake().samples.length, 0.5 * 48000);
  assert.equal(app.mic.streams.at(-1).track.readyState, 'ended');

  // Answering while it records: the take ends before the effect sound and
  // goes with the card.
  app.key('r');
  await app.untilRecording();
  app.mic.feed(0.5);
  app.key('Enter');
  await app.waitFor(() => app.state().currentWord === 'Bom dia', { message: 'the next card' });
  await app.settle();
  assert.equal(w.takeState(), 'idle');
  assert.equal(w.currentTake(), null);
  assert.equal(app.mic.streams.at(-1).track.readyState, 'ended');
  assert.ok(app.$('.take-play').closest('.hidden'), 'the next card is not turned yet');
  app.key(' ');
  await app.settle();
  assert.ok(app.$('.take-play').hidden, 'nothing recorded on this card yet');

  // Asked for, then the card left before the microphone answered.
  app.key('r');
  w.releaseRecording();
  await app.settle();
  assert.equal(w.takeState(), 'idle');
  assert.equal(w.currentTake(), null);
  assert.equal(app.mic.streams.at(-1).track.readyState, 'ended');
  app.close();
});

test('R and V belong to a card that shows the take: not before turning, not while typing, not with Ctrl', async () => {
  const app = await takeApp();
  const w = app.window;
  await app.openTrainer('trainer?deck=t&limit=10');
  app.key('r');
  await app.settle();
  assert.equal(app.mic.requests.length, 0, 'the card is not turned');
  app.key(' ');
  await app.settle();
  assert.equal(app.key('r', { ctrlKey: true }).defaultPrevented, false);
  await app.settle();
  assert.equal(app.mic.requests.length, 0, 'Ctrl+R is the window\'s');
  assert.equal(app.key('v').defaultPrevented, false, 'no take to play');

  // The writing view: typing R writes, once judged R records.
  await app.openTrainer('trainer?deck=t&limit=10&mode=write');
  const input = app.$('#write-input');
  input.focus();
  assert.equal(app.key('r').defaultPrevented, false);
  await app.settle();
  assert.equal(app.mic.requests.length, 0);
  input.value = 'nada';
  await w.checkWritingAnswer();
  await app.waitFor(() => app.$('.audio-container-write .take-record'), { message: 'the recording block' });
  app.key('r');
  await app.untilRecording();
  assert.equal(app.mic.requests.length, 1);
  app.close();
});

test('the settings row hides the take on every card, and shows it again', async () => {
  const app = await takeApp();
  const w = app.window;
  await app.navigate('settings');
  const toggle = app.$('#speak-toggle');
  assert.equal(toggle.checked, true, 'on by default');
  assert.equal(app.$('#settings-speak-label').textContent, w.__('page.settings.speak'));
  toggle.checked = false;
  toggle.dispatchEvent(new w.Event('change'));
  assert.equal(JSON.parse(w.localStorage.getItem('fv_settings')).speak, false);

  await app.turnedCard();
  assert.ok(app.$('.audio-container-back #play-btn'), 'the recording still plays');
  assert.equal(app.$('.take-block'), null);
  app.key('r');
  await app.settle();
  assert.equal(app.mic.requests.length, 0);

  w.localStorage.setItem('fv_settings', JSON.stringify({ speak: true }));
  await app.turnedCard();
  assert.ok(app.$('.take-block .take-record'));
  app.close();
});

test('waveforms: each trace spans its sound, loudness per column relative to its loudest', async () => {
  const app = await openApp();
  const w = app.window;
  const rate = 1000; // 10 samples a frame
  const of = (parts) => Float32Array.from(parts.flatMap(([n, v]) => Array(n).fill(v)));
  const spans = [
    [[[500, 0], [300, 0.5]], [500, 800], 'silence, then sound'],
    [[[300, 0.5], [200, 0]], [0, 300], 'sound, then silence'],
    [[[400, 0.02], [200, 0.5], [100, 0.02]], [400, 600], 'room noise under a tenth of the voice counts as silence'],
    [[[400, 0.1], [200, 0.5]], [0, 600], 'a fifth of the voice counts as sound'],
    [[[200, 0]], [0, 200], 'silence throughout: the whole'],
    [[], [0, 0], 'nothing'],
  ];
  for (const [parts, [start, end], what] of spans) {
    const span = w.soundSpan(of(parts), rate);
    assert.deepEqual([span.start, span.end], [start, end], what);
  }

  const columns = w.waveColumns(of([[100, 0], [100, -0.5], [100, 0.25]]), rate, 100, 4, 0.1);
  assert.deepEqual([...columns], [1, 0.5, 0, 0], 'from the start on, past the end silent');
  app.close();
});
