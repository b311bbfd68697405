'use strict';
// Export and import of the progress file from the settings page: what the
// file holds, the round trip into a fresh app, and the files refused.
const test = require('node:test');
const assert = require('node:assert');
const { openApp, appData } = require('./harness');

const SOURCE_DOC = {
  word_progress: { 'Bom dia': { lvl: 5, next: 1781000000 }, 'Obrigado': { lvl: 2, next: 1781000600 } },
  word_progress_write: { 'Olá': { lvl: 1, next: 1781000060 } },
  'fv_session:a1:10:flash': { cardIds: ['Bom dia', 'Olá', 'Obrigado'], history: ['Bom dia'], ignore: ['Olá'] },
  fv_deck_order: { a1: 1, compras: 0 },
  kept_by_a_newer_app: { any: ['thing'] },
};
const SOURCE_LIST = ['Obrigado', 'Pão de ló'];
const SOURCE_STORAGE = {
  fv_theme: 'light',
  fv_lang: 'fr',
  fv_settings: JSON.stringify({ muted: true, highContrast: true, volume: 3 }),
  fv_streak: JSON.stringify({ count: 12, lastDate: '2026-12-15' }),
};

function sourceApp(opts = {}) {
  return openApp({
    fragment: 'settings',
    files: { ...appData(SOURCE_DOC), 'user_custom.json': JSON.stringify(SOURCE_LIST) },
    storage: SOURCE_STORAGE,
    ...opts,
  });
}

// Chooses `text` in the import button's file dialog.
async function choose(app, text, name = 'progress.json') {
  const input = app.$('#settings-import-input');
  Object.defineProperty(input, 'files', { configurable: true, value: [new app.window.File([text], name)] });
  input.dispatchEvent(new app.window.Event('change', { bubbles: true }));
  await app.settle();
}

async function exportedText(app) {
  app.click('#settings-export-btn');
  await app.settle();
  assert.equal(app.bridge.saved.length, 1, 'one file saved');
  return app.bridge.saved[0].contents;
}

function storedValues(app) {
  const out = {};
  for (const key of ['fv_theme', 'fv_lang', 'fv_settings', 'fv_streak']) out[key] = app.window.localStorage.getItem(key);
  return out;
}

test('the exported file names its format and holds both data files, the stored values and the zoom', async () => {
  const app = await sourceApp({ setupBridge: (b) => { b.zoom = 1.25; } });
  const file = JSON.parse(await exportedText(app));
  assert.equal(app.bridge.saved[0].path, '/home/learner/falavia-progress-2026-12-16.json');
  assert.deepEqual(Object.keys(file).slice(0, 4), ['format', 'version', 'exported', 'app_version']);
  assert.equal(file.format, 'falavia-progress');
  assert.equal(file.version, 1);
  assert.equal(file.exported, '2026-12-16T10:00:00.000Z');
  assert.equal(file.app_version, '1.0.5');
  assert.deepEqual(file.files, { 'app_data.json': SOURCE_DOC, 'user_custom.json': SOURCE_LIST });
  assert.deepEqual(file.stored, {
    fv_theme: 'light', fv_lang: 'fr',
    fv_settings: { muted: true, highContrast: true, volume: 3 },
    fv_streak: { count: 12, lastDate: '2026-12-15' },
  });
  assert.equal(file.zoom, 1.25);
  // Said in the UI language, on screen and to a screen reader.
  assert.equal(app.$('#settings-transfer-result').textContent,
    'Progression enregistrée\u00A0: /home/learner/falavia-progress-2026-12-16.json');
  assert.equal(app.$('#live-region').textContent, app.$('#settings-transfer-result').textContent);
  assert.deepEqual(app.errors(), []);
  app.close();
});

test('importing into a fresh app restores everything, after keeping what was there', async () => {
  const source = await sourceApp({ setupBridge: (b) => { b.zoom = 1.25; } });
  const text = await exportedText(source);
  source.close();

  const fresh = await openApp({ fragment: 'settings', files: appData({ word_progress: { Sim: { lvl: 1, next: 5 } } }) });
  const before = fresh.bridge.files['app_data.json'];
  await choose(fresh, text);
  // Nothing changes before the learner agrees.
  assert.match(fresh.$('#confirm-message').textContent, /exportiert am 2026-12-16/);
  assert.equal(fresh.bridge.files['app_data.json'], before);
  fresh.click('#confirm-ok');
  await fresh.settle();

  // The current data was kept first, as a progress file of its own.
  const kept = fresh.bridge.kept;
  assert.equal(kept.length, 1);
  assert.deepEqual(JSON.parse(kept[0].contents).files['app_data.json'], { word_progress: { Sim: { lvl: 1, next: 5 } } });
  const order = fresh.bridge.calls.map((c) => c.name + (c.args.filename ? ':' + c.args.filename : ''));
  assert.ok(order.indexOf('keep_before_import') < order.indexOf('write_data_file:app_data.json'));

  assert.deepEqual(fresh.bridge.json('app_data.json'), SOURCE_DOC);
  assert.deepEqual(fresh.bridge.json('user_custom.json'), SOURCE_LIST);
  assert.deepEqual(storedValues(fresh), SOURCE_STORAGE);
  assert.equal(fresh.bridge.zoom, 1.25);

  // The page is drawn anew from the imported values.
  const root = fresh.document.documentElement;
  assert.equal(root.getAttribute('lang'), 'fr');
  assert.equal(root.getAttribute('data-theme'), 'light');
  assert.equal(root.getAttribute('data-contrast'), 'more');
  assert.equal(fresh.$('#settings-content h1').textContent, 'Paramètres');
  assert.equal(fresh.$('#mute-toggle').checked, false);
  assert.equal(fresh.$('#streak-badge .streak-num').textContent, '12');
  assert.match(fresh.$('#settings-transfer-result').textContent, /Progression importée.*before-import-1\.json/);
  assert.equal(fresh.$('#live-region').textContent, fresh.$('#settings-transfer-result').textContent);
  assert.deepEqual(fresh.errors(), []);

  // The unfinished session goes on where it stood.
  const session = await fresh.window.loadSession('a1', 10, 'flash');
  assert.deepEqual(session, SOURCE_DOC['fv_session:a1:10:flash']);
  fresh.close();
});

test('a damaged or foreign file is refused with its reason, and nothing changes', async () => {
  const good = {
    format: 'falavia-progress', version: 1, exported: '2026-12-16T10:00:00.000Z', app_version: '1.0.5',
    files: { 'app_data.json': {}, 'user_custom.json': [] }, stored: {},
  };
  const withFiles = (doc, list = []) => JSON.stringify({ ...good, files: { 'app_data.json': doc, 'user_custom.json': list } });
  const FOREIGN = 'Das ist keine Falavia-Fortschrittsdatei. Es wurde nichts geändert.';
  const DAMAGED = 'Diese Fortschrittsdatei ist beschädigt und kann nicht importiert werden. Es wurde nichts geändert.';
  const NEWER = 'Diese Fortschrittsdatei stammt aus einer neueren Falavia-Version. Aktualisiere zuerst die App. Es wurde nichts geändert.';
  const cases = [
    ['not JSON at all', 'word;level\nBom dia;3', FOREIGN],
    ['another program\'s JSON', JSON.stringify({ format: 'other-app', version: 1 }), FOREIGN],
    ['a JSON array', '[1,2]', FOREIGN],
    ['cut short', JSON.stringify(good).slice(0, 60), DAMAGED],
    ['a newer version', JSON.stringify({ ...good, version: 2 }), NEWER],
    ['a version as text', JSON.stringify({ ...good, version: '1' }), DAMAGED],
    ['no data files', JSON.stringify({ ...good, files: undefined }), DAMAGED],
    ['app data as an array', withFiles([]), DAMAGED],
    ['a level as text', withFiles({ word_progress: { Sim: { lvl: '3', next: 1 } } }), DAMAGED],
    ['a negative level', withFiles({ word_progress_write: { Sim: { lvl: -1, next: 1 } } }), DAMAGED],
    ['a session without its card list', withFiles({ 'fv_session:a1:10:flash': { history: [] } }), DAMAGED],
    ['a deck order by name', withFiles({ fv_deck_order: { a1: 'top' } }), DAMAGED],
    ['a word list holding a number', withFiles({}, ['Sim', 7]), DAMAGED],
    ['an unknown language', JSON.stringify({ ...good, stored: { fv_lang: 'es' } }), DAMAGED],
    ['a negative streak', JSON.stringify({ ...good, stored: { fv_streak: { count: -1, lastDate: null } } }), DAMAGED],
    ['settings as text', JSON.stringify({ ...good, stored: { fv_settings: '{"muted":true}' } }), DAMAGED],
    ['a key the app does not store', JSON.stringify({ ...good, stored: { fv_other: 'x' } }), DAMAGED],
    ['a zoom out of range', JSON.stringify({ ...good, zoom: 7 }), DAMAGED],
  ];
  const app = await openApp({
    fragment: 'settings',
    files: { ...appData(SOURCE_DOC), 'user_custom.json': JSON.stringify(SOURCE_LIST) },
    storage: { fv_streak: SOURCE_STORAGE.fv_streak },
  });
  const files = { ...app.bridge.files };
  const stored = storedValues(app);
  for (const [name, text, reason] of cases) {
    await choose(app, text);
    assert.equal(app.$('#settings-transfer-result').textContent, reason, name);
    assert.equal(app.$('#live-region').textContent, reason, name);
    assert.equal(app.$('#confirm-overlay'), null, name + ': nothing is asked');
  }
  assert.deepEqual(app.bridge.files, files);
  assert.deepEqual(storedValues(app), stored);
  assert.equal(app.bridge.kept.length, 0);
  assert.deepEqual(app.bridge.callsOf('write_data_file'), []);
  assert.deepEqual(app.bridge.callsOf('set_zoom'), []);
  app.close();
});

test('parts of the data the app cannot use are left out of the export, so the file imports', async () => {
  const app = await openApp({
    fragment: 'settings',
    files: {
      ...appData({ word_progress: 'garbled', 'fv_session:a1:10:flash': SOURCE_DOC['fv_session:a1:10:flash'] }),
      'user_custom.json': '{"not":"a list"}',
    },
    storage: { fv_settings: '{broken', fv_streak: JSON.stringify({ count: 'many' }) },
  });
  const text = await exportedText(app);
  const { file, problem } = app.window.readProgressFile(text);
  assert.equal(problem, undefined);
  assert.deepEqual(file.files, {
    'app_data.json': { 'fv_session:a1:10:flash': SOURCE_DOC['fv_session:a1:10:flash'] },
    'user_custom.json': [],
  });
  assert.deepEqual(Object.keys(file.stored), ['fv_theme', 'fv_lang']);
  app.close();
});

test('when the current data cannot be kept, nothing is imported', async () => {
  const source = await sourceApp();
  const text = await exportedText(source);
  source.close();
  const app = await openApp({ fragment: 'settings', files: appData({ word_progress: { Sim: { lvl: 1, next: 5 } } }) });
  app.bridge.fail.keep_before_import = 'write: No space left on device (os error 28)';
  const files = { ...app.bridge.files };
  await choose(app, text);
  app.click('#confirm-ok');
  await app.settle();
  assert.deepEqual(app.bridge.files, files);
  assert.equal(app.window.localStorage.getItem('fv_lang'), 'de');
  assert.match(app.$('#settings-transfer-result').textContent,
    /nicht gesichert.*nichts importiert.*No space left on device/);
  app.close();
});

test('a write failing halfway through an import puts the previous data back', async () => {
  const source = await sourceApp();
  const text = await exportedText(source);
  source.close();
  const mine = { word_progress: { Sim: { lvl: 1, next: 5 } } };
  const app = await openApp({ fragment: 'settings', files: { ...appData(mine), 'user_custom.json': '["Sim"]' } });
  let writes = 0;
  app.bridge.handlers.write_data_file = ({ filename, contents }, bridge) => {
    // The word list's first write fails: the app data is already replaced.
    if (filename === 'user_custom.json' && writes++ === 0) throw 'write: Input/output error (os error 5)';
    bridge.files[filename] = contents;
    return null;
  };
  await choose(app, text);
  app.click('#confirm-ok');
  await app.settle();
  assert.deepEqual(app.bridge.json('app_data.json'), mine);
  assert.deepEqual(app.bridge.json('user_custom.json'), ['Sim']);
  assert.equal(app.window.localStorage.getItem('fv_lang'), 'de');
  assert.match(app.$('#settings-transfer-result').textContent, /Import fehlgeschlagen.*Input\/output error/);
  app.close();
});

function blobText(window, blob) {
  return new Promise((resolve, reject) => {
    const reader = new window.FileReader();
    reader.onload = () => resolve(reader.result);
    reader.onerror = () => reject(reader.error);
    reader.readAsText(blob);
  });
}

// In a plain browser the file is a download, and so is the copy kept first.
function recordDownloads(window, downloads) {
  const blobs = new Map();
  const make = window.URL.createObjectURL;
  window.URL.createObjectURL = (blob) => {
    const url = make(blob);
    blobs.set(url, blob);
    return url;
  };
  window.HTMLAnchorElement.prototype.click = function click() {
    if (this.download) downloads.push({ name: this.download, blob: blobs.get(this.href) });
  };
}

test('in a browser the export is a download and an import downloads the current data first', async () => {
  const downloads = [];
  const browserStorage = {
    ...SOURCE_STORAGE,
    'fv_app_app_data.json': JSON.stringify(SOURCE_DOC),
    'fv_app_user_custom.json': JSON.stringify(SOURCE_LIST),
  };
  const source = await openApp({ fragment: 'settings', runtime: 'browser', storage: browserStorage,
    beforeParse: (w) => recordDownloads(w, downloads) });
  source.click('#settings-export-btn');
  await source.settle();
  assert.equal(downloads.length, 1);
  assert.equal(downloads[0].name, 'falavia-progress-2026-12-16.json');
  const text = await blobText(source.window, downloads[0].blob);
  const exported = JSON.parse(text);
  assert.equal(exported.zoom, undefined, 'a browser keeps no zoom of its own');
  assert.deepEqual(exported.files['app_data.json'], SOURCE_DOC);
  source.close();

  const fresh = await openApp({ fragment: 'settings', runtime: 'browser',
    storage: { 'fv_app_app_data.json': '{"word_progress":{"Sim":{"lvl":1,"next":5}}}' },
    beforeParse: (w) => recordDownloads(w, downloads) });
  await choose(fresh, text);
  fresh.click('#confirm-ok');
  await fresh.settle();
  assert.equal(downloads.length, 2);
  assert.equal(downloads[1].name, 'falavia-progress-before-import-2026-12-16.json');
  const keptFirst = JSON.parse(await blobText(fresh.window, downloads[1].blob));
  assert.deepEqual(keptFirst.files['app_data.json'], { word_progress: { Sim: { lvl: 1, next: 5 } } });
  for (const [key, value] of Object.entries(browserStorage)) {
    assert.equal(fresh.window.localStorage.getItem(key), value, key);
  }
  assert.match(fresh.$('#settings-transfer-result').textContent, /importée.*falavia-progress-before-import-2026-12-16\.json/);
  fresh.close();
});

test('a browser is asked once to keep the storage, and the settings page says whether it does', async () => {
  const asked = [];
  const storageApi = (granted) => (w) => {
    Object.defineProperty(w.navigator, 'storage', { configurable: true, value: {
      persist: async () => { asked.push(true); return granted; },
      persisted: async () => granted,
    } });
  };
  const first = await openApp({ fragment: 'settings', runtime: 'browser', beforeParse: storageApi(false) });
  assert.equal(asked.length, 1);
  assert.equal(first.$('#settings-storage-info').hidden, false);
  assert.match(first.$('#settings-storage-info').textContent, /darf die Daten dieser App bei Platzmangel löschen/);
  const marker = first.window.localStorage.getItem('fv_storage_persist');
  first.close();

  const again = await openApp({ fragment: 'settings', runtime: 'browser', storage: { fv_storage_persist: marker, fv_lang: 'it' },
    beforeParse: storageApi(true) });
  assert.equal(asked.length, 1, 'not asked at the next start');
  assert.equal(again.$('#settings-storage-info').textContent, 'Il tuo browser conserva i dati di questa app.');
  again.close();

  const desktop = await openApp({ fragment: 'settings', beforeParse: storageApi(true) });
  assert.equal(asked.length, 1, 'the desktop keeps its data in files');
  assert.equal(desktop.$('#settings-storage-info').hidden, true);
  desktop.close();
});
