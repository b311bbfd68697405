'use strict';
// Export and import of the progress file through the real window: a
// learner's progress, My Words, unfinished session, streak, settings and
// zoom go out to a file and come back into a fresh data folder; a damaged
// file is refused and changes nothing on disk.
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { journey, sleep } = require('./lib/journey');

// Where the save dialog "saves": the app's test seam shows no dialog when
// started for automation with this folder named.
const SAVE_DIR = fs.mkdtempSync(path.join(os.tmpdir(), 'falavia-saved-'));
process.on('exit', () => fs.rmSync(SAVE_DIR, { recursive: true, force: true }));
// Every app of this file gets it: the driver starts them with this
// process's environment.
process.env.FALAVIA_TEST_SAVE_DIR = SAVE_DIR;

const openSettings = async (app) => {
  await app.go('settings');
  await app.shown('#settings-content #settings-export-btn');
};

// Chooses `file` in the import button's file dialog, as WebDriver does for
// a file input, and waits for the question or the refusal.
const chooseFile = (app, file) => app.sendKeys('#settings-import-input', file);

const resultLine = (app, text) => app.shown('#settings-transfer-result', text);

// Ends the app and moves its data and cache folders aside: the next start
// is a first start, with no data files and empty web storage.
async function freshFolders(app) {
  await app._endSession();
  await app.waitFor(() => app.hostPid() === null, { message: 'the app to end' });
  for (const dir of [app.dataHome, app.cacheHome]) {
    if (fs.existsSync(dir)) fs.renameSync(dir, dir + '-before');
  }
  await app.restart();
}

const storedValues = (app) => app.exec(() => Object.fromEntries(
  ['fv_theme', 'fv_lang', 'fv_settings', 'fv_streak'].map((k) => [k, localStorage.getItem(k)])));

journey('export, then import into a fresh data folder, restores everything', async (app) => {
  // A learner's state: an unfinished session with two right answers (and the
  // streak they count), My Words, a switched-off sound, French, a zoom.
  await app.deckList();
  await app.startTrainer('a1', 'flash', 10);
  assert.ok(await app.nextCard());
  await app.answer(true);
  assert.ok(await app.nextCard());
  await app.answer(true);
  const session = await app.session();
  assert.equal(session.history.length, 2);
  await app.execAsync(() => saveCustomList(['Bom dia', 'Pão']));
  await app.exec(() => {
    setLang('fr');
    saveSettings({ muted: true });
  });
  assert.deepEqual(await app.invoke('set_zoom', { zoom: 1.25 }), { ok: null });

  await openSettings(app);
  await app.clickInPage('#settings-export-btn'); // low on the page: WebDriver finds it out of view
  const saved = path.join(SAVE_DIR, 'falavia-progress-' + new Date().toISOString().slice(0, 10) + '.json');
  await resultLine(app, 'Progression enregistrée\u00A0: ' + saved);
  const exported = JSON.parse(fs.readFileSync(saved, 'utf8'));
  assert.equal(exported.format, 'falavia-progress');
  const appData = await app.dataJson('app_data.json');
  const customList = await app.dataJson('user_custom.json');
  const stored = await storedValues(app);
  assert.deepEqual(exported.files['app_data.json'], appData);
  assert.equal(exported.zoom, 1.25);

  await freshFolders(app);
  assert.equal(fs.existsSync(path.join(app.dataDir, 'app_data.json')), false);
  assert.equal(await app.storage('fv_streak'), null);
  await openSettings(app);
  await chooseFile(app, saved);
  await app.shown('#confirm-message', 'exportiert am');
  await app.clickInPage('#confirm-ok');
  await resultLine(app, 'Progression importée');
  await app.exec(() => document.getElementById('settings-transfer-result').scrollIntoView());
  await app.shot('settings-imported');

  assert.deepEqual(await app.dataJson('app_data.json'), appData);
  assert.deepEqual(await app.dataJson('user_custom.json'), customList);
  assert.deepEqual(await storedValues(app), stored);
  assert.equal(fs.readFileSync(path.join(app.dataDir, 'zoom'), 'utf8').trim(), '1.25');
  // The fresh app's own data was kept first, beside the data files.
  const kept = fs.readdirSync(app.dataDir).filter((n) => /^falavia-progress\.before-import-\d{8}T\d{6}Z\.json$/.test(n));
  assert.equal(kept.length, 1);
  assert.deepEqual(JSON.parse(fs.readFileSync(path.join(app.dataDir, kept[0]), 'utf8')).files['app_data.json'], {});
  // Drawn anew in the imported language, with the imported streak.
  assert.equal(await app.text('.settings-header h1'), 'Paramètres');
  assert.equal(await app.exec(() => document.querySelector('#streak-badge .streak-num').textContent),
    String(JSON.parse(stored.fv_streak).count));
  assert.equal(await app.exec(() => document.getElementById('mute-toggle').checked), false);

  // The session goes on where it stood, after a restart too.
  await app.restart();
  await app.go('trainer?deck=a1&limit=10&mode=flash&t=1');
  assert.ok(await app.nextCard());
  const resumed = await app.session();
  assert.deepEqual(resumed.cardIds, session.cardIds);
  assert.deepEqual(resumed.history, session.history);
});

journey('a damaged progress file is refused and changes nothing on disk', async (app) => {
  await openSettings(app);
  const before = fs.readdirSync(app.dataDir).sort();
  const bytes = Object.fromEntries(before.filter((n) => n.endsWith('.json')).map((n) => [n, fs.readFileSync(path.join(app.dataDir, n))]));
  const damaged = path.join(SAVE_DIR, 'damaged.json');
  fs.writeFileSync(damaged, JSON.stringify({
    format: 'falavia-progress', version: 1, files: { 'app_data.json': { word_progress: { Sim: { lvl: 'x' } } }, 'user_custom.json': [] }, stored: {},
  }));
  await chooseFile(app, damaged);
  await resultLine(app, 'Diese Fortschrittsdatei ist beschädigt');
  assert.equal(await app.exec(() => document.getElementById('live-region').textContent),
    'Diese Fortschrittsdatei ist beschädigt und kann nicht importiert werden. Es wurde nichts geändert.');
  await sleep(300);
  assert.deepEqual(fs.readdirSync(app.dataDir).sort(), before);
  for (const [name, content] of Object.entries(bytes)) assert.deepEqual(fs.readFileSync(path.join(app.dataDir, name)), content, name);
  assert.equal(await app.storage('fv_lang'), 'de');
}, {
  files: {
    'app_data.json': { word_progress: { 'Bom dia': { lvl: 3, next: 1 } }, 'fv_session:a1:10:flash': { cardIds: ['Bom dia'], history: [], ignore: [] } },
    'user_custom.json': ['Bom dia'],
  },
});
