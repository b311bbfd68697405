'use strict';
// What the learner hears, at a sound server. Each journey runs the real
// window against a private sound server (PulseAudio, and PipeWire where it
// runs here) whose only output is a null sink; an ear records the sink's
// monitor, and each sound the journey causes must arrive: the right one (its
// loudness contour matches the file's), whole (its audible length, at 0.75
// a third longer), soon after its cause and before the journey's next step.
// Bounds are generous (they catch seconds); the milliseconds are the
// benchmark's (bench/sound).
const assert = require('node:assert/strict');
const { describe } = require('node:test');
const { journey, sleep, ANSWER_GAP_MS } = require('./lib/journey');
const { useSoundServer, soundServerKinds } = require('./lib/sound-server');
const { assetPrint, findSound, loudest } = require('./lib/sound-print');
const { installCauses, explained, lastCause } = require('./lib/causes');

// A sound must start within this long of its cause.
const ON_TIME_MS = 1500;
const IDLE_MINUTE_MS = 60000;

const printOf = assetPrint;

// Checks that `asset` was heard after `cause`: the right contour, whole, on
// time; its onset (wall ms).
function assertHeard(heard, asset, cause, { rate = 1, label = asset, minScore = 0.85, before = cause + 8000 } = {}) {
  const print = printOf(asset);
  // It must start before the journey's next step.
  const found = findSound(heard, print, { after: cause, within: before - cause, rate });
  assert.ok(found, `${label}: nothing heard`);
  const late = found.at - cause;
  assert.ok(found.score >= minScore, `${label}: contour matches the file only ${found.score.toFixed(2)}`);
  const expected = print.seconds / rate;
  assert.ok(Math.abs(found.seconds - expected) <= Math.max(0.06, expected * 0.12),
    `${label}: heard for ${found.seconds.toFixed(2)} s, the file sounds for ${expected.toFixed(2)} s`);
  assert.ok(late <= ON_TIME_MS, `${label}: started ${(late / 1000).toFixed(2)} s after its cause`);
  return found;
}

const recordingAsset = (app) => app.exec(() => document.querySelector('[data-src]').getAttribute('data-src'));

// Waits out the answer guard, then answers by key; the key's time.
async function answerByKey(app, right) {
  const last = await app.exec(() => _lastSubmit);
  const wait = last + ANSWER_GAP_MS - Date.now();
  if (wait > 0) await sleep(wait);
  await app.keys(right ? 'Enter' : '1');
  const at = await lastCause(app);
  await app.waitFor(async () => (await app.exec(() => _lastSubmit)) !== last, { message: 'the answer to be taken' });
  return at;
}

for (const kind of soundServerKinds()) {
  describe(`at a ${kind} sound server`, () => {
    const used = useSoundServer(kind);
    const { env } = used;
    // The idle minute is heard once, at the first server.
    const idle = Number(process.env.FALAVIA_SOUND_IDLE_MS) || (kind === soundServerKinds()[0] ? IDLE_MINUTE_MS : 10000);

    journey('flash cards: the recording on turning and slowly, right, wrong and finish — each whole, the right one, on time, in order', async (app, t) => {
      const ear = used.server.listen();
      try {
        await ear.ready();
        await installCauses(app);
        await app.go(`trainer?deck=a1&limit=2&mode=flash&t=${Date.now()}`);
        const steps = [];
        // Card 1: turned after a second's quiet, then 🐢, then right.
        await app.nextCard();
        await sleep(1000);
        await app.keys('Space');
        const first = await recordingAsset(app);
        steps.push({ asset: first, cause: await lastCause(app), label: 'recording on turning' });
        await sleep(printOf(first).seconds * 1000 + 600);
        await app.click('#slow-btn');
        steps.push({ asset: first, cause: await lastCause(app), rate: 0.75, label: 'recording at 0.75' });
        await sleep(printOf(first).seconds / 0.75 * 1000 + 600);
        steps.push({ asset: 'sounds/correct.wav', cause: await answerByKey(app, true), label: 'right' });
        // Card 2: turned once "right" has faded, then a long quiet, then wrong.
        await app.nextCard();
        await sleep(1500);
        await app.keys('Space');
        const second = await recordingAsset(app);
        steps.push({ asset: second, cause: await lastCause(app), label: 'second recording' });
        await sleep(idle);
        steps.push({ asset: 'sounds/wrong.wav', cause: await answerByKey(app, false), label: `wrong after ${idle / 1000} s quiet` });
        // The missed card again: right, and the session ends.
        await app.nextCard();
        await sleep(1000);
        await app.keys('Space');
        await app.shown('#controls');
        await sleep(printOf(second).seconds * 1000 + 600);
        const lastKey = await answerByKey(app, true);
        await app.shown('#trainer-content .finished-box');
        await sleep(3500);
        const heard = await ear.stop();

        const onsets = new Map();
        await explained(app, t, () => {
          for (const [i, step] of steps.entries()) {
            // In order: heard before the journey's next step was taken.
            const next = steps[i + 1] ? steps[i + 1].cause : lastKey;
            const found = assertHeard(heard, step.asset, step.cause, { ...step, before: next });
            onsets.set(step.label, found.at - step.cause);
          }
          // After a long quiet as on time as after a short one.
          const afterQuiet = onsets.get(`wrong after ${idle / 1000} s quiet`);
          assert.ok(afterQuiet - onsets.get('right') < 1000,
            `after ${idle / 1000} s quiet ${afterQuiet.toFixed(0)} ms, after a short one ${onsets.get('right').toFixed(0)} ms`);
          t.diagnostic(`${kind}: key to heard, ms: ${[...onsets].map(([k, v]) => `${k} ${v.toFixed(0)}`).join('; ')}`);
          // The last right answer and the finish start together; the finish,
          // the longer, is heard whole over it.
          assertHeard(heard, 'sounds/finish.wav', lastKey, { label: 'finish', minScore: 0.8 });
        });
      } finally {
        await ear.stop().catch(() => {});
      }
    }, { env, timeout: 240000 });

    journey('writing, muted: the recording of a right answer is heard whole, a pause holds the next card, no effect sound', async (app) => {
      await app.go('settings');
      await app.shown('#settings-content .settings-container');
      await app.click('.toggle-switch .toggle-slider');
      await app.waitFor(() => app.exec(() => isMuted()), { message: 'sound switched off' });
      const ear = used.server.listen();
      try {
        await ear.ready();
        await installCauses(app);
        await app.go(`trainer?deck=a1&limit=2&mode=write&t=${Date.now()}`);
        const word = await app.nextWritingCard();
        await app.sendKeys('#write-input', word);
        await app.keys('Enter');
        const typed = await lastCause(app);
        await app.shown('.audio-container-write #play-btn');
        const asset = await recordingAsset(app);
        const next = await app.nextWritingCard();
        const moved = Date.now();
        assert.notEqual(next, word);
        await sleep(1000);

        // The next one: paused as soon as it plays, resumed after a while.
        await app.sendKeys('#write-input', next);
        await app.keys('Enter');
        await app.waitFor(() => app.exec(() => document.getElementById('play-btn')?.textContent === '\u23F8' && currentRecording()?.playing),
          { message: 'the recording plays' });
        await app.click('#play-btn');
        await sleep(2500);
        assert.equal(await app.exec(() => trainerState.currentWord), next, 'a pause holds the next card');
        await app.click('#play-btn');
        const resumed = await lastCause(app);
        assert.equal(await app.nextWritingCard(), null, 'once it has played to its end, the session finishes');
        const finished = Date.now();
        await sleep(3500);
        const heard = await ear.stop();

        const found = assertHeard(heard, asset, typed, { label: 'recording of the right answer' });
        assert.ok(found.at + found.seconds * 1000 <= moved + 500, 'the next card came once it had been heard');
        assert.ok(loudest(heard, resumed, resumed + ON_TIME_MS) > 0.01, 'the paused recording goes on when resumed');
        // Muted: the finish screen comes in silence.
        assert.ok(loudest(heard, finished + 300, finished + 3300) < 0.001, 'no effect sound while muted');
      } finally {
        await ear.stop().catch(() => {});
      }
    }, { env, timeout: 120000 });
  });
}
