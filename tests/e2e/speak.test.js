'use strict';
// The learner speaks a card back, in the real window, at a private sound
// server whose default source is a virtual microphone fed with a Portuguese
// phrase (spoken by espeak-ng at test time) and whose output an ear
// records: the take played back is the phrase (its loudness contour), for as
// long as the take; compare plays the card's recording, then the take; both
// are drawn; a take ends by itself at 10 s; without a microphone, or with
// the microphone refused, a line says so and the card answers as before.
// Nothing of a take reaches the data folder.
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { describe, before, after } = require('node:test');
const { journey, sleep } = require('./lib/journey');
const { startSoundServer, soundServerKinds, speakPhrase } = require('./lib/sound-server');
const { soundPrint, assetPrint, findSound } = require('./lib/sound-print');
const { installCauses, explained, lastCause } = require('./lib/causes');
const { pressOnWindow } = require('./lib/window-keys');

// One sentence: no pause within it that an ear could take for its end.
const PHRASE = 'Eu gosto muito de aprender português.';

// Every file under the data folder. The engine keeps a random salt per
// origin for the device ids it hands out (webkit/deviceidhashsalts): its
// bookkeeping of the microphone's name, nothing of what was said.
function dataFiles(dir) {
  const out = [];
  const walk = (d) => {
    if (!fs.existsSync(d)) return;
    for (const entry of fs.readdirSync(d, { withFileTypes: true })) {
      const at = path.join(d, entry.name);
      if (entry.isDirectory()) walk(at);
      else if (!path.relative(dir, at).startsWith('webkit/deviceidhashsalts/')) out.push(path.relative(dir, at));
    }
  };
  walk(dir);
  return out.sort();
}

// The take's state as the page shows it.
const takeShown = () => {
  const record = document.querySelector('.take-block .take-record');
  const line = document.querySelector('.take-problem');
  return {
    state: takeState(),
    pressed: record ? record.getAttribute('aria-pressed') : null,
    disabled: record ? record.disabled : null,
    line: line && !line.hidden ? line.textContent : '',
    seconds: currentTake() ? currentTake().samples.length / currentTake().sampleRate : 0,
    live: document.getElementById('live-region').textContent,
  };
};

// Columns of the waveform canvas that carry each trace's colour, in its half.
const traceColumns = () => {
  const canvas = document.querySelector('.take-waves');
  const g = canvas.getContext('2d');
  const { width, height } = canvas;
  const pixels = g.getImageData(0, 0, width, height).data;
  const colourOf = (name) => {
    const probe = document.createElement('div');
    probe.style.color = getComputedStyle(canvas).getPropertyValue(name);
    document.body.append(probe);
    const rgb = getComputedStyle(probe).color.match(/\d+/g).map(Number);
    probe.remove();
    return rgb;
  };
  const count = (rgb, top, bottom) => {
    let columns = 0;
    for (let x = 0; x < width; x++) {
      for (let y = top; y < bottom; y++) {
        const i = (y * width + x) * 4;
        if (pixels[i + 3] > 200 && Math.abs(pixels[i] - rgb[0]) + Math.abs(pixels[i + 1] - rgb[1]) + Math.abs(pixels[i + 2] - rgb[2]) < 30) {
          columns++;
          break;
        }
      }
    }
    return columns;
  };
  const half = Math.floor(height / 2);
  const model = colourOf('--color-wave-model');
  const take = colourOf('--color-wave-take');
  return {
    width,
    cssWidth: canvas.getBoundingClientRect().width,
    ratio: Math.max(window.devicePixelRatio, outerWidth / innerWidth),
    modelTop: count(model, 0, half), takeTop: count(take, 0, half),
    modelBottom: count(model, half + 1, height), takeBottom: count(take, half + 1, height),
  };
};

// A take of the phrase on the card on screen: R, the phrase into the
// microphone, R once it has been said. The take's length in seconds.
async function recordPhrase(app, mic, phrase) {
  await app.keys('r');
  await app.waitFor(() => app.exec(() => takeState() === 'recording'), { message: 'recording' });
  const pressed = Date.now();
  await mic.say(phrase.file);
  await sleep(phrase.print.seconds * 1000 + 900);
  await app.keys('r');
  const shown = await app.waitFor(async () => {
    const s = await app.exec(takeShown);
    return s.state === 'idle' && s.seconds > 0 ? s : null;
  }, { message: 'the take kept' });
  return { seconds: shown.seconds, wall: Date.now() - pressed, shown };
}

// PulseAudio only: PipeWire's pipe source (pipewire-pulse, as on Debian 12)
// hands the fed phrase on shortened by about a quarter, which no page could
// match to what was said.
const kinds = soundServerKinds().filter((k) => k === 'pulse');
for (const kind of kinds) {
  describe(`speaking at a ${kind} sound server with a microphone`, () => {
    let server;
    let phrase;
    let mic;
    const env = {};
    const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'falavia-phrase-'));
    before(async () => {
      server = await startSoundServer(kind);
      mic = server.microphone();
      const file = speakPhrase(scratch, PHRASE);
      phrase = { file, print: soundPrint(file) };
      Object.assign(env, server.env);
    });
    after(async () => {
      if (server) await server.stop();
      fs.rmSync(scratch, { recursive: true, force: true });
    });

    journey('a flash card: the take is the phrase said, as long as the take; compare plays the recording, then the take; both drawn; nothing kept on disk', async (app, t) => {
      const ear = server.listen();
      try {
        await ear.ready();
        await installCauses(app);
        await app.go(`trainer?deck=a1&limit=2&mode=flash&t=${Date.now()}`);
        await app.nextCard();
        const filesBefore = dataFiles(app.dataDir);
        await app.keys('Space');
        await app.shown('.audio-container-back .take-record');
        const asset = await app.exec(() => document.querySelector('[data-src]').getAttribute('data-src'));
        const model = assetPrint(asset);
        await sleep(model.seconds * 1000 + 600);

        const take = await recordPhrase(app, mic, phrase);
        assert.equal(take.shown.live, 'Aufgenommen');
        // The take is what the microphone gave between the two presses.
        assert.ok(Math.abs(take.seconds - take.wall / 1000) < 0.8, `a ${take.seconds.toFixed(2)} s take over ${take.wall} ms`);
        await sleep(500);

        await app.keys('v');
        const played = await lastCause(app);
        await sleep(take.seconds * 1000 + 800);
        await app.click('.take-compare');
        const compared = await lastCause(app);
        await sleep((model.seconds + take.seconds) * 1000 + 1500);
        const heard = await ear.stop();

        await explained(app, t, () => {
          const alone = findSound(heard, phrase.print, { after: played, within: 2500 });
          assert.ok(alone && alone.score >= 0.85, `the take played: contour ${alone && alone.score.toFixed(2)}`);
          assert.ok(Math.abs(alone.seconds - phrase.print.seconds) <= Math.max(0.1, phrase.print.seconds * 0.12),
            `heard for ${alone.seconds.toFixed(2)} s, said for ${phrase.print.seconds.toFixed(2)} s`);
          const first = findSound(heard, model, { after: compared, within: 1500 });
          assert.ok(first && first.score >= 0.85, `compare: the recording first (contour ${first && first.score.toFixed(2)})`);
          const second = findSound(heard, phrase.print, { after: first.at + model.seconds * 1000 - 200, within: take.seconds * 1000 + 500 });
          assert.ok(second && second.score >= 0.85, `compare: then the take (contour ${second && second.score.toFixed(2)})`);
          assert.ok(second.at > first.at + model.seconds * 1000 - 100, 'the take follows the recording, not over it');
          // The take sounds where it was said within it, right after the model.
          assert.ok(second.at - first.at < (model.seconds + take.seconds) * 1000, 'back to back');
        });
        // The voice the page played was the whole take.
        const voices = await app.exec(() => window.__voices.filter((v) => v[0] === 'start').map((v) => v[2]));
        assert.ok(voices.some((d) => Math.abs(d - take.seconds) < 0.01), `a voice as long as the take among ${voices}`);

        // Both traces, each in its own half, on the canvas.
        await app.exec(() => window.dispatchEvent(new Event('resize')));
        const columns = await app.exec(traceColumns);
        t.diagnostic(JSON.stringify(columns));
        // The longer of the two spans the width, the other its share of it.
        const modelShare = model.seconds / Math.max(model.seconds, phrase.print.seconds);
        assert.ok(columns.modelTop > columns.width * modelShare * 0.5, `the recording above: ${columns.modelTop} of ${columns.width}`);
        assert.ok(columns.takeBottom > columns.width * 0.5, `the take below: ${columns.takeBottom} of ${columns.width}`);
        assert.equal(columns.takeTop + columns.modelBottom, 0, 'each trace in its own half');
        assert.equal(columns.width, Math.round(columns.cssWidth * columns.ratio), 'drawn in device pixels');
        await app.shot('speak-flash-compared');
        // Drawn anew in the other theme's colours, in high contrast, and at
        // the device pixels of a larger zoom.
        for (const [what, change] of [
          ['the other theme', () => document.getElementById('theme-btn').click()],
          ['high contrast', () => document.documentElement.setAttribute('data-contrast', 'more')],
        ]) {
          await app.exec(change);
          const redrawn = await app.exec(traceColumns);
          assert.ok(redrawn.modelTop > 0 && redrawn.takeBottom > columns.width * 0.5, `${what}: ${JSON.stringify(redrawn)}`);
        }
        pressOnWindow('ctrl+plus');
        pressOnWindow('ctrl+plus');
        await app.waitFor(() => app.exec(() => outerWidth / innerWidth > 1.2), { message: 'the zoom to take' });
        await sleep(300);
        const zoomed = await app.exec(traceColumns);
        assert.ok(zoomed.ratio > 1.2, `zoomed to ${zoomed.ratio}`);
        assert.equal(zoomed.width, Math.round(zoomed.cssWidth * zoomed.ratio), `drawn in device pixels at ${zoomed.ratio}`);
        assert.ok(zoomed.takeBottom > zoomed.width * 0.5, JSON.stringify(zoomed));
        pressOnWindow('ctrl+0');

        // Leaving the card drops the take; nothing of it was written.
        await app.keys('Enter');
        await app.nextCard();
        assert.equal(await app.exec(() => currentTake()), null);
        await app.exec(() => fsPendingChanges('app_data.json'));
        assert.deepEqual(dataFiles(app.dataDir), filesBefore);
      } finally {
        await ear.stop().catch(() => {});
      }
    }, { env, timeout: 120000 });

    journey('the writing view once judged: a take that is not stopped ends by itself at 10 s', async (app) => {
      await app.go(`trainer?deck=a1&limit=2&mode=write&t=${Date.now()}`);
      await app.nextWritingCard();
      await app.sendKeys('#write-input', 'nada disso');
      await app.keys('Enter');
      await app.shown('.audio-container-write .take-record');
      await app.shown('.write-next');
      await app.keys('r');
      await app.waitFor(() => app.exec(() => takeState() === 'recording'), { message: 'recording' });
      const began = Date.now();
      mic.say(phrase.file);
      const shown = await app.waitFor(async () => {
        const s = await app.exec(takeShown);
        return s.state === 'idle' ? s : null;
      }, { timeout: 15000, message: 'the take to end by itself' });
      const took = (Date.now() - began) / 1000;
      assert.ok(took > 9.5 && took < 11.5, `ended after ${took.toFixed(1)} s`);
      assert.equal(shown.seconds, 10);
      assert.equal(shown.pressed, 'false');
      assert.equal(shown.live, 'Aufgenommen');
      await app.shot('speak-write-ten-seconds');
      // The view waits for the learner as before.
      await app.keys('Enter');
      await app.nextWritingCard();
    }, { env, timeout: 60000 });

    // A window driven by WebDriver is not asked for the microphone (the
    // engine answers for it), so the refusal is the page's own request made
    // to fail as a refused one does. On the prototype: the engine may
    // replace the page's object for the devices, and its own properties.
    journey('the microphone refused: the line shows, the button stays off, the card answers', async (app) => {
      await refusedJourney(app, 'Der Zugriff auf das Mikrofon wurde verweigert. Aufnehmen ist in dieser Sitzung aus.', () => {
        MediaDevices.prototype.getUserMedia = () => Promise.reject(new DOMException('Permission denied', 'NotAllowedError'));
      });
    }, { env, timeout: 60000 });
  });
}

// R on a turned card; the line and the disabled button; the card answers by
// key and the next card shows the line too; no new file in the data folder.
async function refusedJourney(app, line, prepare) {
  if (prepare) await app.exec(prepare);
  await app.go(`trainer?deck=a1&limit=2&mode=flash&t=${Date.now()}`);
  await app.nextCard();
  const before = dataFiles(app.dataDir);
  await app.keys('Space');
  await app.shown('.audio-container-back .take-record');
  await app.keys('r');
  const shown = await app.waitFor(async () => {
    const s = await app.exec(takeShown);
    return s.line ? s : null;
  }, { message: 'the line' });
  assert.equal(shown.line, line);
  assert.equal(shown.disabled, true);
  assert.equal(shown.live, line);
  await app.shot('speak-refused');
  await app.keys('Enter');
  await app.nextCard();
  await app.keys('Space');
  await app.shown('.audio-container-back .take-problem', line);
  assert.equal((await app.exec(takeShown)).disabled, true);
  await app.exec(() => fsPendingChanges('app_data.json'));
  assert.deepEqual(dataFiles(app.dataDir), before);
}

if (kinds.length) describe('speaking at a sound server without a microphone', () => {
  let server;
  const env = {};
  before(async () => {
    server = await startSoundServer(kinds[0]);
    Object.assign(env, server.env);
  });
  after(async () => {
    if (server) await server.stop();
  });
  journey('no microphone: the line shows, the button stays off, the card answers', async (app) => {
    await refusedJourney(app, 'Kein Mikrofon gefunden. Aufnehmen ist in dieser Sitzung aus.');
  }, { env, timeout: 60000 });
});
