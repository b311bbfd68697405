'use strict';
// Fast answering with sound, at a sound server: cards turned and answered
// quickly, ▶ and 🐢 pressed at random moments (pauses and resumes while a
// recording plays or is still on its way), in both modes, for some minutes.
// Every card must move on, and the page's process must live through it.
// FALAVIA_STRESS_SECONDS sets the time per mode (default 45).
const assert = require('node:assert/strict');
const fs = require('node:fs');
const { describe } = require('node:test');
const { journey, sleep, ANSWER_GAP_MS } = require('./lib/journey');
const { useSoundServer, soundServerKinds } = require('./lib/sound-server');

const SECONDS = Number(process.env.FALAVIA_STRESS_SECONDS || 45);
// A card that has not moved on after this long is stuck.
const STUCK_MS = 15000;

// Seeded, so that a failing run can be repeated (FALAVIA_STRESS_SEED).
const SEED = Number(process.env.FALAVIA_STRESS_SEED || Date.now() % 100000);
let state = SEED;
function random() {
  state = (state * 1103515245 + 12345) % 2147483648;
  return state / 2147483648;
}

function pageProcess(app) {
  const { helpers } = app.processes();
  return helpers.find((pid) => {
    try {
      return fs.readFileSync(`/proc/${pid}/comm`, 'utf8').trim().startsWith('WebKitWebProces');
    } catch {
      return false;
    }
  });
}

function rssMb(pid) {
  try {
    const kb = Number(/VmRSS:\s+(\d+)/.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'))[1]);
    return kb / 1024;
  } catch {
    return NaN;
  }
}

// ▶ or 🐢, zero to three times, at random moments.
async function fiddle(app) {
  const presses = Math.floor(random() * 4);
  for (let i = 0; i < presses; i++) {
    await sleep(Math.floor(random() * 400));
    const which = random() < 0.5 ? '#play-btn' : '#slow-btn';
    await app.exec((css) => { const b = document.querySelector(css); if (b) b.click(); }, which);
  }
}

async function waitAnswerGap(app) {
  const last = await app.exec(() => _lastSubmit);
  const wait = last + ANSWER_GAP_MS - Date.now();
  if (wait > 0) await sleep(wait);
  return last;
}

const kind = soundServerKinds()[0];
if (kind) {
  describe(`fast answering at a ${kind} sound server (seed ${SEED})`, () => {
    const used = useSoundServer(kind);
    const { env } = used;

    journey('every card moves on and the page lives, in both modes', async (app, t) => {
      await app.go('decks');
      const page = pageProcess(app);
      assert.ok(page, 'the page process is found');
      const rssBefore = rssMb(page);
      const counts = {};
      for (const mode of ['flash', 'write']) {
        await app.go(`trainer?deck=a1&limit=200&mode=${mode}&t=${Date.now()}`);
        const until = Date.now() + SECONDS * 1000;
        counts[mode] = 0;
        while (Date.now() < until) {
          if (mode === 'flash') {
            const word = await app.nextCard();
            assert.ok(word, 'a card');
            await app.keys('Space');
            await app.shown('#controls');
            await fiddle(app);
            const last = await waitAnswerGap(app);
            await app.keys(random() < 0.7 ? 'Enter' : '1');
            await app.waitFor(async () => (await app.exec(() => _lastSubmit)) !== last,
              { timeout: STUCK_MS, message: `the answer to "${word}" taken` });
          } else {
            const word = await app.waitFor(() => app.exec(() => {
              const input = document.getElementById('write-input');
              if (!input || input.dataset.seen || input.disabled) return null;
              input.dataset.seen = '1';
              return trainerState.currentWord;
            }), { timeout: STUCK_MS, message: 'the next writing card' });
            const right = random() < 0.7;
            await app.exec((text) => {
              const input = document.getElementById('write-input');
              input.value = text;
              checkWritingAnswer();
            }, right ? word : word + 'x');
            await fiddle(app);
            // A learner who left it paused plays it on, which moves the card on.
            await sleep(Math.floor(random() * 600));
            await app.exec(() => {
              const btn = document.getElementById('play-btn');
              if (btn && btn.textContent === '\u25B6' && trainerState && document.querySelector('.write-countdown')) btn.click();
              const next = document.querySelector('.write-next');
              if (next) next.click();
            });
            await app.waitFor(() => app.exec((w) => !trainerState || trainerState.currentWord !== w
              || !!document.querySelector('.write-next'), word), { timeout: STUCK_MS, message: `"${word}" to move on` });
            await app.exec(() => { const next = document.querySelector('.write-next'); if (next) next.click(); });
          }
          counts[mode]++;
        }
      }
      assert.equal(pageProcess(app), page, 'the same page process throughout');
      assert.equal(await app.exec(() => !!document.getElementById('reloaded-notice')), false, 'no reload');
      t.diagnostic(`answers: flash ${counts.flash}, write ${counts.write}; page process RSS ${rssBefore.toFixed(0)} -> ${rssMb(page).toFixed(0)} MB`);
    }, { env, timeout: (SECONDS * 2 + 120) * 1000 });
  });
}
