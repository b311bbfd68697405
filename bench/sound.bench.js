'use strict';
// Key → first audible sample at the sound server, for a recording and for
// each effect sound, after a short and after a long quiet, set against the
// same file played by the server's own client (paplay at PulseAudio, pw-play
// at PipeWire) in the same round: the client's time from its start to the
// file's first audible sample is the baseline.
//
// Run by scripts/run-bench inside a virtual display and a session bus.
// Environment: BENCH_SOUND_RUNS (rounds, default 3), BENCH_SOUND_IDLE
// (seconds of quiet before each measured sound, default "1 60"),
// BENCH_SOUND_SERVERS (default: every kind this machine runs).
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawn, execFileSync } = require('node:child_process');
const { startApp } = require('../tests/e2e/lib/app');
const { startSoundServer, soundServerKinds } = require('../tests/e2e/lib/sound-server');
const { soundPrint, findSound } = require('../tests/e2e/lib/sound-print');

const ROOT = path.join(__dirname, '..');
const FRONTEND = path.join(ROOT, 'frontend');
const RUNS = Number(process.env.BENCH_SOUND_RUNS || 3);
const IDLES = (process.env.BENCH_SOUND_IDLE || '1 60').split(/\s+/).filter(Boolean).map(Number);
const KINDS = (process.env.BENCH_SOUND_SERVERS || soundServerKinds().join(' ')).split(/\s+/).filter(Boolean);
const GAP_MS = 600; // clear of the answer guard
const TARGET_RATIO = 1.5;
const TARGET_MS = 150;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length ? (s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2) : NaN;
};

function assetFile(asset) {
  const rel = decodeURIComponent(asset).normalize('NFC');
  const dir = path.join(FRONTEND, path.dirname(rel));
  return path.join(dir, fs.readdirSync(dir).find((f) => f.normalize('NFC') === path.basename(rel)));
}

// The server's own client plays `file` (a recording is given to it decoded,
// as WAVE); ms from its start to the first audible sample.
async function clientOnset(server, file) {
  let play = file;
  let tmp = null;
  if (!/\.wav$/i.test(file)) {
    tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'falavia-bench-'));
    play = path.join(tmp, 'decoded.wav');
    execFileSync('lame', ['--quiet', '--decode', file, play]);
  }
  const ear = server.listen();
  try {
    await ear.ready();
    await sleep(300);
    const client = server.kind === 'pipewire' ? 'pw-play' : 'paplay';
    const started = Date.now();
    const child = spawn(client, [play], { env: { ...process.env, ...server.env }, stdio: 'ignore' });
    await new Promise((r) => child.on('exit', r));
    await sleep(500);
    const heard = await ear.stop();
    const found = findSound(heard, soundPrint(file), { after: started, within: 5000 });
    return found ? found.at - started : NaN;
  } finally {
    await ear.stop().catch(() => {});
    if (tmp) fs.rmSync(tmp, { recursive: true, force: true });
  }
}

// Wall time of every key and click the page receives, before its handlers.
function installCauses(app) {
  return app.exec(() => {
    window.__causes = [];
    for (const type of ['keydown', 'click']) window.addEventListener(type, () => window.__causes.push({ at: Date.now() }), true);
  });
}

async function lastCause(app) {
  return app.exec(() => window.__causes.at(-1).at);
}

async function answer(app, right) {
  const last = await app.exec(() => _lastSubmit);
  const wait = last + GAP_MS - Date.now();
  if (wait > 0) await sleep(wait);
  await app.keys(right ? 'Enter' : '1');
  const at = await lastCause(app);
  const deadline = Date.now() + 10000;
  while ((await app.exec(() => _lastSubmit)) === last && Date.now() < deadline) await sleep(20);
  return at;
}

async function nextCard(app) {
  const deadline = Date.now() + 15000;
  for (;;) {
    const r = await app.exec(() => {
      if (document.querySelector('#trainer-content .finished-box')) return { done: true };
      const card = document.getElementById('flashcard');
      if (!card || card.dataset.seen || card.closest('.hidden')) return null;
      card.dataset.seen = '1';
      return { word: trainerState.currentWord };
    });
    if (r) return r.word || null;
    if (Date.now() > deadline) throw new Error('no next card');
    await sleep(20);
  }
}

const recordingAsset = (app) => app.exec(() => document.querySelector('#flashcard [data-src]').getAttribute('data-src'));

// One session of two cards: the recording on turning, right, wrong, and the
// finish, each after `idle` seconds of quiet. Onsets in ms, by sound.
async function appOnsets(server, idle) {
  const app = await startApp({ env: server.env });
  const ear = server.listen();
  const causes = [];
  try {
    await app.waitFor(() => app.exec(() => !!document.querySelector('.deck-card')), { timeout: 30000, message: 'deck list' });
    await ear.ready();
    await installCauses(app);
    await app.exec((f) => { window.location.hash = f; }, `trainer?deck=a1&limit=2&mode=flash&t=${Date.now()}`);
    const quiet = idle * 1000;
    await nextCard(app);
    await sleep(quiet);
    await app.keys('Space');
    const first = await recordingAsset(app);
    causes.push({ sound: 'recording', asset: first, at: await lastCause(app) });
    await sleep(Math.max(quiet, soundPrint(assetFile(first)).seconds * 1000 + 300));
    causes.push({ sound: 'correct', asset: 'sounds/correct.wav', at: await answer(app, true) });
    await nextCard(app);
    await sleep(1200); // "correct" has faded before the next recording
    causes.push({ sound: null, at: Date.now() });
    await app.keys('Space');
    const second = await recordingAsset(app);
    await sleep(Math.max(quiet, soundPrint(assetFile(second)).seconds * 1000 + 300));
    causes.push({ sound: 'wrong', asset: 'sounds/wrong.wav', at: await answer(app, false) });
    await nextCard(app);
    await sleep(1200);
    causes.push({ sound: null, at: Date.now() });
    await app.keys('Space');
    await sleep(Math.max(quiet, soundPrint(assetFile(second)).seconds * 1000 + 300));
    causes.push({ sound: 'finish', asset: 'sounds/finish.wav', at: await answer(app, true) });
    await sleep(3500);
    const heard = await ear.stop();
    const out = {};
    for (const [i, c] of causes.entries()) {
      if (!c.sound) continue;
      // Each sound is looked for before the next step was taken.
      const until = i + 1 < causes.length ? causes[i + 1].at : c.at + 5000;
      const found = findSound(heard, soundPrint(assetFile(c.asset)), { after: c.at, within: until - c.at });
      out[c.sound] = { ms: found ? found.at - c.at : NaN, asset: c.asset };
    }
    return out;
  } finally {
    await ear.stop().catch(() => {});
    await app.quit();
  }
}

// Memory of the page's process over fast answering with sound: RSS after
// the first card and after ANSWERS answers (each card turned, its recording
// started, ▶ pressed twice: a pause and a resume, then answered).
const STRESS_ANSWERS = Number(process.env.BENCH_SOUND_ANSWERS || 80);

function pageRssMb(app) {
  for (const pid of app.processes().helpers) {
    try {
      if (!fs.readFileSync(`/proc/${pid}/comm`, 'utf8').trim().startsWith('WebKitWebProces')) continue;
      return Number(/VmRSS:\s+(\d+)/.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'))[1]) / 1024;
    } catch {
      // gone
    }
  }
  return NaN;
}

async function memoryOverAnswers(server) {
  const app = await startApp({ env: server.env });
  try {
    await app.waitFor(() => app.exec(() => !!document.querySelector('.deck-card')), { timeout: 30000, message: 'deck list' });
    await installCauses(app);
    await app.exec((f) => { window.location.hash = f; }, `trainer?deck=a1&limit=200&mode=flash&t=${Date.now()}`);
    await nextCard(app);
    await sleep(2000);
    const start = pageRssMb(app);
    for (let i = 0; i < STRESS_ANSWERS; i++) {
      await app.keys('Space');
      await sleep(150);
      await app.exec(() => document.getElementById('play-btn')?.click());
      await sleep(100);
      await app.exec(() => document.getElementById('play-btn')?.click());
      await answer(app, i % 3 !== 0);
      await nextCard(app);
    }
    await sleep(3000);
    return { start, end: pageRssMb(app) };
  } finally {
    await app.quit();
  }
}

async function main() {
  if (!KINDS.length) {
    console.log('no sound server on this machine (pulseaudio, or pipewire with pipewire-pulse and wireplumber)');
    return;
  }
  const rows = [];
  let memory = null;
  for (const kind of KINDS) {
    const server = await startSoundServer(kind);
    try {
      const table = new Map(); // "sound, idle" -> { ratio: [], ms: [], base: [] }
      for (let run = 1; run <= RUNS; run++) {
        for (const idle of IDLES) {
          const onsets = await appOnsets(server, idle);
          for (const [sound, { ms, asset }] of Object.entries(onsets)) {
            const base = await clientOnset(server, assetFile(asset));
            const key = `${sound}, ${idle} s quiet`;
            if (!table.has(key)) table.set(key, { ratio: [], ms: [], base: [] });
            const row = table.get(key);
            row.ratio.push(ms / base);
            row.ms.push(ms);
            row.base.push(base);
            process.stderr.write(`[sound] ${kind} round ${run}: ${key}: ${ms.toFixed(0)} ms, client ${base.toFixed(0)} ms\n`);
          }
        }
      }
      for (const [key, row] of table) rows.push({ kind, key, ...row });
      if (kind === KINDS[0] && STRESS_ANSWERS > 0) memory = await memoryOverAnswers(server);
    } finally {
      await server.stop();
    }
  }
  console.log('| server | sound | key → heard, ms (median, min – max) | client, ms | ratio (median, min – max) | target ≤ 1.5× and < 150 ms |');
  console.log('|---|---|---|---|---|---|');
  for (const r of rows) {
    const m = median(r.ms);
    const q = median(r.ratio);
    const pass = q <= TARGET_RATIO && m < TARGET_MS ? 'pass' : 'miss';
    console.log(`| ${r.kind} | ${r.key} | ${m.toFixed(0)} (${Math.min(...r.ms).toFixed(0)} – ${Math.max(...r.ms).toFixed(0)}) | ${median(r.base).toFixed(0)} | ${q.toFixed(2)} (${Math.min(...r.ratio).toFixed(2)} – ${Math.max(...r.ratio).toFixed(2)}) | ${pass} |`);
  }
  if (memory) {
    console.log();
    console.log(`page process RSS over ${STRESS_ANSWERS} answers with sound (${KINDS[0]}): ${memory.start.toFixed(0)} -> ${memory.end.toFixed(0)} MB (${(memory.end / memory.start).toFixed(2)}x)`);
  }
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
