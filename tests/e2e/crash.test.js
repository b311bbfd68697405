'use strict';
// Killed while saving: the app is started again and again on one data folder,
// resumes one long flash-card session, answers cards without pause and is
// ended with SIGKILL at a random moment, often right as the host begins to
// replace app_data.json. After every kill the file must parse and hold every
// answer whose save had finished, exactly as saved, and nothing the learner
// had before may be gone; a kill must leave no process behind and no pile of
// half-written temporary files.
//
// The moments are drawn from a seeded generator; the seed is printed, and
// FALAVIA_CRASH_SEED=<seed> replays the same choices (FALAVIA_CRASH_RUNS sets
// the number of runs).
const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { startApp, processesOf } = require('./lib/app');

const RUNS = Number(process.env.FALAVIA_CRASH_RUNS) || 30;
const SEED = Number(process.env.FALAVIA_CRASH_SEED) || (Date.now() % 2147483647);
const SESSION = 'fv_session:a1:200:flash';
// Records of cards no deck holds: they make every save a real amount of work
// (so kills land inside writes) and must all survive.
const FILLERS = 3000;
const TEMP = /^\.app_data\.json\.[A-Za-z0-9]{6}$/;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Small seeded generator (mulberry32).
function generator(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6D2B79F5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

// In the page: records every progress and session save as it starts and when
// it has finished (the host has answered: the file is on disk), then answers
// the cards one after the other as fast as the answer guard lets it. An
// answer saves both records in one change; each is logged on its own.
function instrumentAndAnswer() {
  const log = { saves: [] };
  window.__crash = log;
  const wrap = (name, describe) => {
    const original = window[name];
    if (typeof original !== 'function') return;
    window[name] = function wrapped(...args) {
      const entries = describe(...args).map((e) => ({ ...e, done: false }));
      log.saves.push(...entries);
      const done = original.apply(this, args);
      done.then(() => { for (const e of entries) e.done = true; },
        (err) => { for (const e of entries) e.failed = String(err); });
      return done;
    };
  };
  const copy = (value) => JSON.parse(JSON.stringify(value));
  wrap('saveWordProgress', (word, lvl, next) => [{ kind: 'saveWordProgress', word, lvl, next }]);
  wrap('saveSession', (deckId, limit, session, mode) => [
    { kind: 'saveSession', key: getSessionKey(deckId, limit, mode), session: copy(session) }]);
  wrap('saveAnswerRecords', (progress, session) => [
    { kind: 'saveWordProgress', word: progress.word, lvl: progress.lvl, next: progress.next },
    { kind: 'saveSession', key: getSessionKey(session.deckId, session.limit, session.mode), session: copy(session.record) }]);
  setInterval(() => {
    const card = document.getElementById('flashcard');
    if (_submitting || !trainerState || !card || card.closest('.hidden')) return;
    if (!trainerState.isFlipped) card.click();
    else if (Date.now() - _lastSubmit > ANSWER_WINDOW_MS + 10) document.querySelector('.control-btn.right').click();
  }, 15);
}

function commOf(pid) {
  try {
    return fs.readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
  } catch {
    return '';
  }
}

function readDoc(file) {
  const doc = JSON.parse(fs.readFileSync(file, 'utf8'));
  if (doc === null || typeof doc !== 'object' || Array.isArray(doc) || typeof doc.word_progress !== 'object') {
    throw new Error('not a progress document');
  }
  return doc;
}

// Checks the file after a kill against what the page had reported before it
// (`saves`, the last snapshot) and the document the run started from. Returns
// the number of finished saves that the file does not hold.
function check(doc, before, saves, runStart) {
  let lost = 0;
  const progress = saves.filter((s) => s.kind === 'saveWordProgress');
  const answered = new Set(progress.map((s) => s.word));
  for (const s of progress) {
    const rec = doc.word_progress[s.word];
    const saved = { lvl: s.lvl, next: s.next };
    if (s.done) {
      if (!rec || rec.lvl !== s.lvl || rec.next !== s.next) {
        lost++;
        process.stderr.write(`[crash] lost: ${s.word} saved as ${JSON.stringify(saved)}, file has ${JSON.stringify(rec)}\n`);
      }
    } else {
      // Cut off: the old record or the new one, nothing else.
      assert.ok([before.word_progress[s.word], saved].some((r) => JSON.stringify(r) === JSON.stringify(rec)),
        `${s.word}: ${JSON.stringify(rec)}`);
    }
  }
  // Every other record is as the run found it, or (a save begun after the
  // last snapshot) one step up and due from now on.
  for (const [word, old] of Object.entries(before.word_progress)) {
    if (answered.has(word)) continue;
    const rec = doc.word_progress[word];
    const same = JSON.stringify(rec) === JSON.stringify(old);
    const stepUp = rec && rec.lvl === (old.lvl || 0) + 1 && rec.next >= runStart + 60;
    assert.ok(same || stepUp, `${word} was ${JSON.stringify(old)}, now ${JSON.stringify(rec)}`);
  }
  for (const [word, rec] of Object.entries(doc.word_progress)) {
    if (word in before.word_progress || answered.has(word)) continue;
    assert.ok(rec.lvl === 1 && rec.next >= runStart + 60, `new ${word}: ${JSON.stringify(rec)}`);
  }

  // The session record: the last one saved completely, or one begun after it.
  const sessions = saves.filter((s) => s.kind === 'saveSession' && s.key === SESSION);
  const lastDone = sessions.map((s) => s.done).lastIndexOf(true);
  const record = doc[SESSION];
  assert.ok(record && Array.isArray(record.cardIds) && Array.isArray(record.history), 'a session record');
  const base = lastDone >= 0 ? sessions[lastDone].session : before[SESSION];
  if (base) {
    const later = sessions.slice(lastDone + 1).map((s) => s.session);
    const same = [base, ...later].some((s) => JSON.stringify(s) === JSON.stringify(record));
    const grown = JSON.stringify(record.cardIds) === JSON.stringify(base.cardIds)
      && base.history.every((w, i) => record.history[i] === w)
      && record.history.every((w) => answered.has(w) || base.history.includes(w) || doc.word_progress[w]);
    if (!same && !grown) {
      lost++;
      process.stderr.write(`[crash] session record ${JSON.stringify(record.history)} is behind ${JSON.stringify(base.history)}\n`);
    }
  }
  return lost;
}

test(`killed while saving answers, ${RUNS} times`, { timeout: 600000 }, async () => {
  process.stderr.write(`[crash] seed ${SEED} (FALAVIA_CRASH_SEED=${SEED} replays it)\n`);
  const random = generator(SEED);
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'falavia-e2e-crash-'));
  const dataDir = path.join(home, 'data', 'com.falavia.desktop');
  const file = path.join(dataDir, 'app_data.json');
  fs.mkdirSync(dataDir, { recursive: true });
  const fillers = {};
  for (let i = 0; i < FILLERS; i++) fillers[`filler ${i}`] = { lvl: 1 + (i % 6), next: 1700000000 + i };
  fs.writeFileSync(file, JSON.stringify({ word_progress: fillers, fv_deck_order: { a1: 0 } }));

  const totals = { runs: 0, pending: 0, cut: 0, lost: 0, corrupt: 0, leaked: 0, answers: 0, helpers: 0 };
  const staleSeen = new Map(); // temporary file name -> run that left it
  let app = null;
  try {
    for (let run = 1; run <= RUNS; run++) {
      const before = readDoc(file);
      const runStart = Math.floor(Date.now() / 1000);
      const strategy = random() < 0.6 ? 'write' : 'timer';
      const delay = Math.floor(random() * 1800);
      const lag = random() < 0.5 ? 0 : Math.floor(random() * 8);

      const t0 = Date.now();
      app = await startApp({ home });
      const t1 = Date.now();
      await app.waitFor(() => app.exec(() => typeof trainerState !== 'undefined' && !!document.querySelector('.deck-card')),
        { timeout: 20000, message: 'the deck list' });
      await app.exec(instrumentAndAnswer);
      await app.exec((fragment) => { window.location.hash = fragment; }, `trainer?deck=a1&limit=200&mode=flash&t=${Date.now()}`);
      const processes = app.processes();
      assert.ok(processes.pid, 'the app process is found');
      // The moments count from the first answer: start-up takes its own time.
      await app.waitFor(() => app.exec(() => window.__crash.saves.some((s) => s.kind === 'saveWordProgress')),
        { timeout: 30000, message: 'the first answer' });
      const t2 = Date.now();

      // Snapshots of the page's save log until the kill; the kill uses the last.
      let saves = [];
      let killed = false;
      const poll = (async () => {
        while (!killed) {
          try {
            const s = await app.exec(() => window.__crash.saves);
            if (!killed) saves = s;
          } catch { /* the page is going */ }
          await sleep(40);
        }
      })();
      const killNow = () => {
        if (killed) return;
        killed = true;
        try { process.kill(processes.pid, 'SIGKILL'); } catch { /* gone already */ }
      };

      if (strategy === 'timer') {
        await sleep(delay);
        saves = await app.exec(() => window.__crash.saves);
        killNow();
      } else {
        // The host's next temporary file starts a write: kill within it.
        await sleep(Math.min(delay, 1500));
        await new Promise((resolve) => {
          const watcher = fs.watch(dataDir, (event, name) => {
            if (!name || !TEMP.test(name)) return;
            watcher.close();
            if (lag === 0) killNow();
            else setTimeout(killNow, lag);
            resolve();
          });
          setTimeout(() => { watcher.close(); killNow(); resolve(); }, 3000);
        });
        while (!killed) await sleep(5);
      }
      const leaked = await app.kill({ processes });
      await poll;
      const t3 = Date.now();
      totals.leaked += leaked.length;
      totals.helpers = Math.max(totals.helpers, processesOf(path.join(home, 'data')).length);
      app = null;

      totals.runs++;
      const answers = saves.filter((s) => s.kind === 'saveWordProgress');
      totals.answers += answers.filter((s) => s.done).length;
      const temps = fs.readdirSync(dataDir).filter((n) => TEMP.test(n));
      if (saves.some((s) => !s.done) || temps.length) totals.pending++;
      process.stderr.write(`[crash] run ${run}: ${strategy} ${delay} ms${strategy === 'write' ? ` lag ${lag} ms` : ''}:` +
        ` ${answers.filter((s) => s.done).length} answers saved, ${saves.filter((s) => !s.done).length} saves in flight,` +
        ` ${temps.length} unfinished write(s) (start ${t1 - t0}, first answer ${t2 - t1}, end ${Date.now() - t3} ms)\n`);
      if (temps.length) totals.cut++;
      // A temporary file left by an earlier run must be gone once a later run has written.
      for (const name of temps) if (!staleSeen.has(name)) staleSeen.set(name, run);
      const piled = temps.filter((n) => staleSeen.get(n) < run);
      assert.deepEqual(piled, [], `run ${run}: temporary files of earlier runs left in the folder`);
      // Nothing a kill leaves is ever taken for a damaged file.
      assert.deepEqual(fs.readdirSync(dataDir).filter((n) => n.includes('.damaged-')), [], `run ${run}: a damaged copy`);

      let doc;
      try {
        doc = readDoc(file);
      } catch (e) {
        totals.corrupt++;
        assert.fail(`run ${run} (${strategy}, ${delay} ms, lag ${lag}): app_data.json is damaged: ${e.message}`);
      }
      const fillersKept = Object.keys(fillers).every((k) => doc.word_progress[k]
        && doc.word_progress[k].lvl === fillers[k].lvl && doc.word_progress[k].next === fillers[k].next);
      assert.ok(fillersKept, `run ${run}: older records kept`);
      totals.lost += check(doc, before, saves, runStart);
    }
  } finally {
    if (app) await app.kill();
    // The app's own processes must all be gone. A session bus and the
    // accessibility bus that the toolkit starts for the display (there is
    // no desktop session here) serve every later start too; they are ended
    // here, and must not multiply from run to run.
    const left = processesOf(path.join(home, 'data'));
    const own = left.filter((pid) => /^(falavia|WebKit)/.test(commOf(pid)));
    process.stderr.write(`[crash] runs ${totals.runs}, answers saved ${totals.answers}, kills with a save in flight ${totals.pending}` +
      ` (host inside a write: ${totals.cut}), lost answers ${totals.lost}, corrupt files ${totals.corrupt},` +
      ` app processes outliving it ${totals.leaked + own.length}, seed ${SEED}\n`);
    for (const pid of left) {
      try { process.kill(pid, 'SIGKILL'); } catch { /* gone already */ }
    }
    fs.rmSync(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
    assert.deepEqual(own.map(commOf), [], 'no process of the app is left');
    assert.ok(totals.helpers <= 5, `bus helpers started again and again: ${totals.helpers}`);
  }
  assert.equal(totals.leaked, 0, 'processes of the app outliving it');
  assert.equal(totals.lost, 0, 'lost answers');
  assert.equal(totals.corrupt, 0, 'corrupt files');
  assert.ok(totals.answers >= RUNS / 2, `answers were saved (${totals.answers})`);
});
