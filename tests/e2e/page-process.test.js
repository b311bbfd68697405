'use strict';
// The page's process can end under the app (a fault in the web engine): the
// window must not stay frozen on its last frame. It loads the page again
// where it was and tells the learner; the session goes on from what was
// saved.
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { journey, sleep } = require('./lib/journey');

function pageProcess(app) {
  return app.processes().helpers.find((pid) => {
    try {
      return fs.readFileSync(`/proc/${pid}/comm`, 'utf8').trim().startsWith('WebKitWebProces');
    } catch {
      return false;
    }
  });
}

// Real key presses on the window: after its page died, WebDriver's session
// is gone, the window is not.
function pressKeys(...keys) {
  const window = execFileSync('xdotool', ['search', '--onlyvisible', '--name', '^Falavia$'], { encoding: 'utf8' }).trim().split('\n')[0];
  execFileSync('xdotool', ['windowfocus', '--sync', window]);
  for (const key of keys) {
    execFileSync('xdotool', ['key', '--clearmodifiers', key]);
    execFileSync('sleep', ['0.3']);
  }
}

journey('a page process that dies is replaced: the page comes back where it was, says so, and the session goes on', async (app) => {
  await app.go(`trainer?deck=a1&limit=10&mode=flash&t=${Date.now()}`);
  const first = await app.nextCard();
  await app.answer(true);
  await app.nextCard();
  const page = pageProcess(app);
  assert.ok(page, 'the page process is found');
  process.kill(page, 'SIGKILL');

  // WebDriver ends its session with the page; the window and its log remain.
  await app.waitFor(() => /the page was loaded again after its process ended/.test(app.output()),
    { timeout: 20000, message: 'the page loaded again with its notice' });
  assert.match(app.output(), /falavia: the page process crashed; reloading the page/);
  const fresh = pageProcess(app);
  assert.ok(fresh && fresh !== page, 'a new page process');
  // The session resumed where it was: the next card answers by key, and the
  // answer reaches the disk beside the one given before.
  await sleep(1500);
  if (process.env.FALAVIA_SHOTS) {
    fs.mkdirSync(process.env.FALAVIA_SHOTS, { recursive: true });
    execFileSync('import', ['-window', 'root', path.join(process.env.FALAVIA_SHOTS, 'page-reloaded.png')]);
  }
  pressKeys('space', 'Return');
  const doc = await app.waitFor(() => {
    try {
      const d = JSON.parse(fs.readFileSync(path.join(app.dataDir, 'app_data.json'), 'utf8'));
      return d.word_progress && Object.keys(d.word_progress).length === 2 ? d : null;
    } catch {
      return null;
    }
  }, { timeout: 10000, message: 'a second answer saved after the reload' });
  assert.ok(doc.word_progress[first], 'the answer before the reload is kept');
});

// Without a sound server, GStreamer's automatic output would try JACK, whose
// client can wait for good on a lock a killed program left behind; the page
// process must never be given that output. A learner's own setting is kept.
for (const [given, expected] of [
  [null, 'jackaudiosink:NONE'],
  ['pulsesink:MAX', 'pulsesink:MAX,jackaudiosink:NONE'],
  ['jackaudiosink:PRIMARY', 'jackaudiosink:PRIMARY'],
]) {
  journey(`the page process's sound output ranks: ${given || 'none set'}`, async (app) => {
    const page = pageProcess(app);
    assert.ok(page, 'the page process is found');
    const env = fs.readFileSync(`/proc/${page}/environ`, 'utf8').split('\0');
    assert.ok(env.includes(`GST_PLUGIN_FEATURE_RANK=${expected}`), env.filter((l) => l.startsWith('GST_')).join(' '));
  }, { env: { GST_PLUGIN_FEATURE_RANK: given } });
}
