'use strict';
// Progress that moves between browsers: exported from one Chromium profile
// as a download, imported into a fresh profile, where progress, My Words,
// the unfinished session, streak and settings come back; a damaged file is
// refused and changes nothing.
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { webJourney } = require('./lib/web-journey');
const { startBrowser } = require('./lib/browser');
const { helpers: journeyHelpers } = require('../e2e/lib/journey');

// The browser's downloads land in `dir`.
async function downloadsTo(browser, dir) {
  await browser.cdp('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: dir });
}

// The one finished download in `dir` whose name matches `pattern`.
function downloaded(browser, dir, pattern) {
  return browser.waitFor(() => {
    const names = fs.readdirSync(dir).filter((n) => pattern.test(n) && !n.endsWith('.crdownload'));
    return names.length === 1 ? path.join(dir, names[0]) : null;
  }, { message: `a download matching ${pattern}` });
}

const LEARNER_KEYS = ['fv_app_app_data.json', 'fv_app_user_custom.json', 'fv_theme', 'fv_lang', 'fv_settings', 'fv_streak'];

function learnerEntries(browser) {
  return browser.exec((keys) => Object.fromEntries(keys.map((k) => [k, localStorage.getItem(k)])), LEARNER_KEYS);
}

const openSettings = async (browser) => {
  await browser.go('settings');
  await browser.shown('#settings-content #settings-export-btn');
};

webJourney('export from one profile, import into a fresh one: everything comes back', async (browser, server) => {
  const downloads = fs.mkdtempSync(path.join(os.tmpdir(), 'falavia-downloads-'));
  let fresh = null;
  try {
    await browser.open();
    await browser.deckList();
    await downloadsTo(browser, downloads);
    await browser.startTrainer('a1', 'flash', 10);
    assert.ok(await browser.nextCard());
    await browser.answer(true);
    assert.ok(await browser.nextCard());
    await browser.answer(true);
    const session = await browser.session();
    await browser.execAsync(() => saveCustomList(['Bom dia', 'Pão']));
    await browser.exec(() => { setLang('it'); saveSettings({ muted: true }); setTheme('light'); });
    const before = await learnerEntries(browser);
    assert.ok(before.fv_streak);

    await openSettings(browser);
    await browser.clickInPage('#settings-export-btn');
    const file = await downloaded(browser, downloads, /^falavia-progress-\d{4}-\d{2}-\d{2}\.json$/);
    await browser.shown('#settings-transfer-result', 'Progressi salvati');
    const exported = JSON.parse(fs.readFileSync(file, 'utf8'));
    assert.equal(exported.format, 'falavia-progress');
    assert.equal(exported.runtime, 'browser');

    fresh = await startBrowser();
    Object.assign(fresh, journeyHelpers);
    await fresh.navigate(`${server.origin}/#settings`);
    await fresh.shown('#settings-content #settings-export-btn');
    await downloadsTo(fresh, downloads);
    assert.equal((await learnerEntries(fresh))['fv_app_app_data.json'], null);
    await fresh.sendKeys('#settings-import-input', file);
    await fresh.shown('#confirm-message', 'exportiert am');
    await fresh.clickInPage('#confirm-ok');
    await fresh.shown('#settings-transfer-result', 'Progressi importati');
    // The fresh profile's own data was offered as a download first.
    await downloaded(fresh, downloads, /^falavia-progress-before-import-\d{4}-\d{2}-\d{2}\.json$/);

    assert.deepEqual(await learnerEntries(fresh), before);
    assert.equal(await fresh.text('.settings-header h1'), 'Impostazioni');
    assert.equal(await fresh.exec(() => document.documentElement.getAttribute('data-theme')), 'light');

    await fresh.go(`trainer?deck=a1&limit=10&mode=flash&t=${Date.now()}`);
    assert.ok(await fresh.nextCard());
    const resumed = await fresh.session();
    assert.deepEqual(resumed.cardIds, session.cardIds);
    assert.deepEqual(resumed.history, session.history);
    const errors = (await fresh.consoleEntries()).filter((e) => e.level === 'SEVERE');
    assert.deepEqual(errors, []);
  } finally {
    if (fresh) await fresh.quit();
    fs.rmSync(downloads, { recursive: true, force: true });
  }
});

webJourney('a damaged import is refused and changes nothing; the page says whether storage is kept', async (browser) => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'falavia-damaged-'));
  try {
    await browser.open();
    await browser.deckList();
    await browser.exec(() => localStorage.setItem('fv_app_app_data.json',
      JSON.stringify({ word_progress: { 'Bom dia': { lvl: 3, next: 1 } } })));
    await openSettings(browser);
    const before = await browser.storageEntries();
    const damaged = path.join(dir, 'progress.json');
    fs.writeFileSync(damaged, '{"format":"falavia-progress","version":1,"files":{"app_data.json":{"word_pro');
    await browser.sendKeys('#settings-import-input', damaged);
    await browser.shown('#settings-transfer-result', 'Diese Fortschrittsdatei ist beschädigt');
    assert.equal(await browser.exec(() => document.getElementById('live-region').textContent),
      'Diese Fortschrittsdatei ist beschädigt und kann nicht importiert werden. Es wurde nichts geändert.');
    assert.equal(await browser.exec(() => document.getElementById('confirm-overlay')), null);
    assert.deepEqual(await browser.storageEntries(), before);

    // Asked once at the first start; the answer is on the page.
    assert.equal(before.fv_storage_persist, 'asked');
    const line = await browser.shown('#settings-storage-info');
    assert.match(line, /^Dein Browser (bewahrt die Daten dieser App dauerhaft auf|darf die Daten dieser App bei Platzmangel löschen)/);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
