'use strict';
// One app per data folder. A second start on the folder of a running app (a
// double click on the launcher) must not become a second writer of the
// learner's files: on the session bus it hands over to the running window and
// exits 0; without a bus the folder lock refuses it with its message. Where no
// lock can be had at all, the app does not start.
const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const test = require('node:test');
const { journey } = require('./lib/journey');
const { BINARY } = require('./lib/app');

// Starts the executable the way a launcher does (no WebDriver) with the
// running app's folders; its exit status and standard error.
function secondStart(app, env = {}) {
  return new Promise((resolve, reject) => {
    const child = spawn(BINARY, [], { env: { ...app.env(), ...env }, stdio: ['ignore', 'ignore', 'pipe'] });
    let stderr = '';
    child.stderr.on('data', (d) => { stderr += d; });
    const timer = setTimeout(() => { child.kill('SIGKILL'); reject(new Error(`second start still running: ${stderr}`)); }, 30000);
    child.on('error', reject);
    child.on('exit', (status, signal) => { clearTimeout(timer); resolve({ status, signal, stderr }); });
  });
}

// The learner's files as they are on disk: names, sizes, times and contents.
function dataFiles(app) {
  const out = {};
  for (const name of fs.readdirSync(app.dataDir)) {
    const file = path.join(app.dataDir, name);
    const st = fs.statSync(file);
    out[name] = st.isFile() ? { mtime: st.mtimeMs, text: fs.readFileSync(file, 'utf8') } : 'folder';
  }
  return out;
}

// Trains `count` cards of the A1 deck, all right; the words seen.
async function trainSession(app, count = 10) {
  await app.startTrainer('a1', 'flash', count);
  const words = [];
  for (let word = await app.nextCard(); word !== null; word = await app.nextCard()) {
    words.push(word);
    await app.answer(true);
  }
  await app.shown('.finished-box');
  return words;
}

journey('a second start hands over to the running window; what the first stores afterwards is complete', async (app, t) => {
  if (!process.env.DBUS_SESSION_BUS_ADDRESS) {
    t.skip('no session bus (ctest runs this under dbus-run-session)');
    return;
  }
  await app.deckList();
  await app.writeDataFile('user_custom.json', '[]');
  const before = dataFiles(app);

  const second = await secondStart(app);
  assert.deepEqual(second, { status: 0, signal: null, stderr: '' });
  assert.deepEqual(dataFiles(app), before, 'the second start touched nothing');

  // The first app goes on as if nothing had happened, and every answer lands.
  const words = await trainSession(app);
  assert.equal(words.length, 10);
  const data = await app.dataJson();
  assert.deepEqual(Object.keys(data.word_progress).sort(), [...words].sort());
  for (const word of words) assert.equal(data.word_progress[word].lvl, 1, word);
  assert.deepEqual(Object.keys(data).filter((k) => k.startsWith('fv_session:')), []);
});

journey('without a session bus the data folder lock refuses a second start and leaves the files alone', async (app) => {
  await app.deckList();
  const words = await trainSession(app, 10);
  await app.dataJson();
  const before = dataFiles(app);

  const second = await secondStart(app, { DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent/bus' });
  assert.equal(second.status, 1);
  assert.match(second.stderr, /^Falavia is already running: another process is using its data folder ".*com\.falavia\.desktop"\.\n$/);
  assert.deepEqual(dataFiles(app), before, 'the refused start touched nothing');

  // The running app still owns its files.
  const more = await trainSession(app, 10);
  const data = await app.dataJson();
  for (const word of new Set([...words, ...more])) assert.ok(data.word_progress[word], word);
});

// Names and contents of what a data folder holds, for "untouched" checks.
function folderContents(dir) {
  const out = {};
  for (const name of fs.readdirSync(dir)) {
    const file = path.join(dir, name);
    const st = fs.statSync(file);
    out[name] = st.isFile() ? { mtime: st.mtimeMs, text: fs.readFileSync(file, 'utf8') } : 'folder';
  }
  return out;
}

// Where no lock can be had at all (a file system without lock support, as an
// NFS home can be; injected here), the app says so on standard error and in a
// window, and never gets as far as the learner's files.
test('without any lock the app does not start and leaves the files alone', { timeout: 90000 }, async () => {
  const preload = path.join(path.dirname(BINARY), 'falavia_no_lock.so');
  assert.ok(fs.existsSync(preload), `${preload} is built with the tests`);
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'falavia-no-lock-'));
  try {
    const dataDir = path.join(home, 'data', 'com.falavia.desktop');
    fs.mkdirSync(dataDir, { recursive: true });
    fs.writeFileSync(path.join(dataDir, 'app_data.json'), '{"word_progress":{"Olá":{"lvl":3,"next":0}}}');
    fs.writeFileSync(path.join(dataDir, 'user_custom.json'), '["Olá"]');
    const before = folderContents(dataDir);

    const child = spawn(BINARY, [], {
      env: {
        ...process.env,
        HOME: path.join(home, 'home'),
        XDG_DATA_HOME: path.join(home, 'data'),
        XDG_CACHE_HOME: path.join(home, 'cache'),
        XDG_CONFIG_HOME: path.join(home, 'config'),
        LD_PRELOAD: preload,
      },
      stdio: ['ignore', 'ignore', 'pipe'],
    });
    let stderr = '';
    child.stderr.on('data', (d) => { stderr += d; });
    const exited = new Promise((resolve) => child.on('exit', (status, signal) => resolve({ status, signal })));
    const deadline = Date.now() + 60000;
    while (!stderr.includes('\n') && child.exitCode === null && Date.now() < deadline) {
      await new Promise((r) => setTimeout(r, 100));
    }
    assert.match(stderr, /^Falavia cannot start: the data folder ".*com\.falavia\.desktop" cannot be locked \(No locks available \(os error 37\)\)\. .*leaves your files as they are\.\n$/);
    // The message stays on screen until the learner closes it; nothing else happens meanwhile.
    await new Promise((r) => setTimeout(r, 1500));
    assert.equal(child.exitCode, null, 'the window with the message is open');
    const after = folderContents(dataDir);
    delete after['.lock'];
    assert.deepEqual(after, before, 'no data file touched, no web storage made');
    child.kill('SIGTERM');
    await exited;
  } finally {
    fs.rmSync(home, { recursive: true, force: true });
  }
});
