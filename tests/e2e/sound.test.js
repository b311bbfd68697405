'use strict';
// What the learner hears, in the real window. The media elements themselves
// are watched: each sound must load, start, run for its whole length at its
// rate and end, without an error. The virtual display has no sound card; the
// media engine's fallback output still plays every sound in real time, so a
// sound that ends early or never starts is a sound the learner would not hear.
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { journey, sleep } = require('./lib/journey');
const { scanFrames } = require('../../content/lib/mp3-frames');

const FRONTEND = path.join(__dirname, '..', '..', 'frontend');

// Length in seconds of a shipped recording (by its frames) or effect sound
// (by its data chunk).
function recordingSeconds(word, name) {
  const file = fs.readdirSync(path.join(FRONTEND, 'data', 'audio')).find((f) => f.normalize('NFC') === name);
  assert.ok(file, `a recording for ${word}`);
  return scanFrames(fs.readFileSync(path.join(FRONTEND, 'data', 'audio', file))).duration;
}

function effectSeconds(name) {
  const buf = fs.readFileSync(path.join(FRONTEND, 'sounds', name + '.wav'));
  let rate = 0;
  let blockAlign = 0;
  for (let pos = 12; pos + 8 <= buf.length;) {
    const id = buf.toString('latin1', pos, pos + 4);
    const size = buf.readUInt32LE(pos + 4);
    if (id === 'fmt ') {
      rate = buf.readUInt32LE(pos + 12);
      blockAlign = buf.readUInt16LE(pos + 20);
    } else if (id === 'data') {
      return size / blockAlign / rate;
    }
    pos += 8 + size + (size & 1);
  }
  throw new Error(name + '.wav has no data chunk');
}

// Puts an ear in the page. Every media element in the document (the
// recordings, id tts-player) is heard through capturing listeners; every
// player made with Audio() from now on (the effect players) is watched as
// "effect" until window.__watch names it. Each play, playing, ended and error
// event is recorded with the time it was handled, the time it was raised
// (`stamp`), the rate, the length and the play button's symbol.
function installEar(app) {
  return app.exec(() => {
    window.__heard = [];
    const note = (el, label, type, ev) => {
      const record = {
        label, type, at: performance.now(), stamp: ev.timeStamp, rate: el.playbackRate, duration: el.duration,
        error: el.error ? el.error.code : null, symbol: null,
      };
      window.__heard.push(record);
      // The symbol as the page shows it once every handler of this event has run.
      setTimeout(() => {
        const btn = document.getElementById('play-btn');
        record.symbol = btn ? btn.textContent : null;
      }, 0);
    };
    for (const type of ['play', 'playing', 'ended', 'error']) {
      document.addEventListener(type, (ev) => {
        if (ev.target.id === 'tts-player') note(ev.target, 'recording', type, ev);
      }, true);
    }
    window.__watch = (el, label) => {
      const watched = el.__label !== undefined;
      el.__label = label; // a later, closer name wins
      if (watched) return;
      for (const type of ['play', 'playing', 'ended', 'error']) el.addEventListener(type, (ev) => note(el, el.__label, type, ev));
    };
    const RealAudio = window.Audio;
    window.Audio = function Audio(...args) {
      const el = new RealAudio(...args);
      window.__watch(el, 'effect');
      return el;
    };
  });
}

const heard = (app) => app.exec(() => window.__heard);

// Waits for the next whole play of `label` after the first `from` records and
// checks it: started and ended without an error, as long as the file, in real
// time at `rate`. Returns the number of records seen so far.
async function assertPlayed(app, label, { from = 0, seconds, rate = 1 }) {
  const records = await app.waitFor(async () => {
    const all = await heard(app);
    return all.slice(from).some((r) => r.label === label && r.type === 'ended') ? all : null;
  }, { timeout: 20000, message: `${label} to play to its end` });
  const mine = records.slice(from).filter((r) => r.label === label);
  const playing = mine.find((r) => r.type === 'playing');
  const ended = mine.find((r) => r.type === 'ended');
  assert.deepEqual(mine.filter((r) => r.type === 'error'), [], `${label}: no error`);
  assert.ok(playing && playing.at <= ended.at, `${label}: started before it ended`);
  assert.equal(playing.rate, rate, `${label}: rate`);
  assert.ok(Math.abs(ended.duration - seconds) <= seconds * 0.03,
    `${label}: ${ended.duration} s long, the file ${seconds.toFixed(3)} s`);
  // From the play asked for (the play event's time stamp is taken by play()
  // itself) to the end handled: a page thread that stalls can only lengthen
  // this span. (From playing to ended can shrink to nothing when both events
  // wait out one stall.)
  const asked = mine.slice(0, mine.indexOf(playing)).filter((r) => r.type === 'play').pop();
  assert.ok(asked, `${label}: play asked for`);
  const wall = (ended.at - asked.stamp) / 1000;
  assert.ok(wall >= 0.85 * seconds / rate, `${label}: played for ${wall.toFixed(3)} s of ${(seconds / rate).toFixed(3)} s`);
  return records.length;
}

async function openCard(app, deck) {
  await app.go(`trainer?deck=${deck}&limit=1&t=${Date.now()}`);
  return app.nextCard();
}

const recordingOnScreen = (app) => app.exec(() => document.getElementById('tts-player').dataset.src.split('/').pop());

journey('a recording plays when the card is turned, slowly with the turtle and again with play', async (app) => {
  await installEar(app);
  assert.equal(await openCard(app, 'a1'), 'Bom dia');
  const seconds = recordingSeconds('Bom dia', await recordingOnScreen(app));

  await app.keys('Space');
  let seen = await assertPlayed(app, 'recording', { seconds });
  const first = (await heard(app)).filter((r) => r.label === 'recording');
  assert.equal(first.find((r) => r.type === 'playing').symbol, '\u23F8', 'pause symbol while it plays');
  assert.equal(await app.text('#play-btn'), '\u25B6', 'play symbol once it has ended');

  await app.click('#slow-btn');
  seen = await assertPlayed(app, 'recording', { from: seen, seconds, rate: 0.75 });
  await app.click('#play-btn');
  await assertPlayed(app, 'recording', { from: seen, seconds });
  assert.equal(await app.text('#play-btn'), '\u25B6');
  await app.shot('trainer-recording-played', { both: false });
});

journey('each effect sound plays on its occasion: right, wrong, finish', async (app) => {
  await installEar(app);
  // "test" holds two cards: right, wrong, then the missed card right finishes.
  await app.go(`trainer?deck=test&limit=2&mode=flash&t=${Date.now()}`);
  await app.nextCard();
  // The three players are made at idle moments after the session starts.
  await app.waitFor(() => app.exec(() => _effectPlayers.size === EFFECT_SOUNDS.length),
    { message: 'effect players made' });
  await app.execAsync(async () => {
    for (const name of EFFECT_SOUNDS) window.__watch(await effectPlayer(name), name);
  });

  await app.answer(true);
  let seen = await assertPlayed(app, 'correct', { seconds: effectSeconds('correct') });
  await app.nextCard();
  await app.answer(false);
  seen = await assertPlayed(app, 'wrong', { from: seen, seconds: effectSeconds('wrong') });
  await app.nextCard();
  await app.answer(true);
  await app.shown('#trainer-content .finished-box');
  await assertPlayed(app, 'correct', { from: seen, seconds: effectSeconds('correct') });
  await assertPlayed(app, 'finish', { from: seen, seconds: effectSeconds('finish') });
});

journey('the writing view plays the recording of a right answer and moves on when it has ended', async (app) => {
  await installEar(app);
  await app.go(`trainer?deck=a1&limit=2&mode=write&t=${Date.now()}`);
  const word = await app.nextWritingCard();
  await app.sendKeys('#write-input', word);
  await app.keys('Enter');
  await app.shown('.audio-container-write #play-btn');
  const file = await recordingOnScreen(app);
  await assertPlayed(app, 'recording', { seconds: recordingSeconds(word, file) });
  const next = await app.nextWritingCard();
  assert.notEqual(next, word);
});

journey('a muted learner hears the recording and no effect sound', async (app) => {
  await app.go('settings');
  await app.shown('#settings-content .settings-container');
  await app.click('.toggle-switch .toggle-slider');
  await app.waitFor(() => app.exec(() => isMuted()), { message: 'sound switched off' });

  await installEar(app);
  assert.equal(await openCard(app, 'a1'), 'Bom dia');
  const seconds = recordingSeconds('Bom dia', await recordingOnScreen(app));
  await app.keys('Space');
  await assertPlayed(app, 'recording', { seconds });
  await app.answer(true);
  await app.shown('#trainer-content .finished-box');
  await sleep(1500); // longer than "correct"; "finish" would have started by now
  assert.deepEqual((await heard(app)).filter((r) => r.label !== 'recording'), [], 'no effect sound');
});

journey('a recording that cannot be had or played leaves the play symbol, says nothing and plays at the next try', async (app) => {
  await installEar(app);
  assert.equal(await openCard(app, 'a1'), 'Bom dia');
  const seconds = recordingSeconds('Bom dia', await recordingOnScreen(app));
  // The page's own fetch of the recording fails as told: an error status, or
  // bytes that are no audio.
  await app.exec(() => {
    const realFetch = window.fetch;
    window.__fault = 'status';
    window.fetch = (input, init = {}) => {
      const get = (init.method || 'GET') === 'GET' && String(input).startsWith('data/audio/');
      if (get && window.__fault === 'status') return Promise.resolve(new Response('', { status: 500 }));
      if (get && window.__fault === 'bytes') {
        return Promise.resolve(new Response(new Uint8Array(8192).fill(0x55), { headers: { 'Content-Type': 'audio/mpeg' } }));
      }
      return realFetch(input, init);
    };
  });
  const quiet = async () => {
    await sleep(1500);
    assert.equal(await app.text('#play-btn'), '\u25B6');
    assert.deepEqual((await heard(app)).filter((r) => r.type === 'playing'), []);
    assert.equal(await app.exec(() => !!document.querySelector('#trainer-content .no-decks')), false);
    assert.equal(await app.exec(() => !!document.getElementById('flashcard')), true);
  };

  await app.keys('Space'); // turning plays it: refused
  await app.shown('#controls');
  await quiet();
  await app.click('#play-btn');
  await quiet();
  await app.exec(() => { window.__fault = 'bytes'; });
  await app.click('#play-btn');
  await app.waitFor(async () => (await heard(app)).some((r) => r.type === 'error'), { message: 'the element fails' });
  await quiet();

  await app.exec(() => { window.__fault = null; });
  const before = (await heard(app)).length;
  await app.click('#play-btn');
  await assertPlayed(app, 'recording', { from: before, seconds });
  // The update check has no network here; nothing else may complain.
  const complaints = app.output().split('\n').filter((l) => /CONSOLE ERROR|Unhandled/.test(l) && !l.includes('[updater]'));
  assert.deepEqual(complaints, []);
});
