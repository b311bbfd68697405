'use strict';
const test = require('node:test');
const assert = require('node:assert');
const { openApp } = require('./harness');

function openSettings(opts = {}) {
  return openApp({ fragment: 'settings', ...opts });
}

test('the settings page shows version, sound switch and streak', async () => {
  const app = await openSettings({ storage: { fv_streak: JSON.stringify({ count: 4, lastDate: '2026-12-15' }) } });
  assert.equal(app.$('#page-settings').classList.contains('hidden'), false);
  assert.equal(app.$('#page-decks').classList.contains('hidden'), true);
  assert.equal(app.$('#settings-version-info').textContent, 'Aktuelle Version: 1.0.5');
  assert.equal(app.$('#mute-toggle').checked, true);
  assert.equal(app.$('#streak-input').value, '4');
  app.close();
});

test('the update result area shows the last check', async () => {
  const cases = [
    [null, 'Noch kein Update-Check durchgeführt'],
    [{ error: true, message: 'm', details: '"<b>x</b>"' }, 'Update-Check fehlgeschlagen"<b>x</b>"'],
    [{ error: true, message: 'only message' }, 'Update-Check fehlgeschlagenonly message'],
    [{ error: true }, 'Update-Check fehlgeschlagenUpdate-Check fehlgeschlagen'],
    [{ available: false }, 'App ist aktuell'],
    [{ available: true, version: '<i>2.0</i>' }, 'Neue Version <i>2.0</i> verfügbar!Herunterladen & Installieren'],
  ];
  for (const [info, shown] of cases) {
    const app = await openSettings();
    app.window.eval(`_lastUpdateCheck = ${JSON.stringify(info)};`);
    app.window.showUpdateInSettings();
    const area = app.$('#settings-update-result');
    assert.equal(area.textContent, shown, JSON.stringify(info));
    assert.equal(area.querySelector('b, i'), null, 'texts from the update result stay text');
    assert.equal(!!area.querySelector('#settings-download-btn'), !!(info && info.available));
    app.close();
  }
});

test('the check button is disabled while a check runs', async () => {
  const app = await openSettings();
  let release;
  app.bridge.handlers['plugin:updater|check'] = () => new Promise((r) => { release = r; });
  app.click('#settings-check-updates-btn');
  await app.settle();
  assert.equal(app.$('#settings-check-updates-btn').disabled, true);
  assert.equal(app.$('#settings-update-result').textContent, 'Suche nach Updates…');
  release({ rid: 1, version: '1.0.6' });
  await app.settle();
  assert.equal(app.$('#settings-check-updates-btn').disabled, false);
  assert.match(app.$('#settings-update-result').textContent, /Neue Version 1\.0\.6 verfügbar!/);
  app.close();
});

test('the sound switch stores muted and keeps unknown members', async () => {
  const app = await openSettings({ storage: { fv_settings: JSON.stringify({ muted: false, volume: 3 }) } });
  const toggle = app.$('#mute-toggle');
  toggle.checked = false;
  toggle.dispatchEvent(new app.window.Event('change', { bubbles: true }));
  assert.deepEqual(JSON.parse(app.window.localStorage.getItem('fv_settings')), { muted: true, volume: 3 });
  assert.equal(app.window.isMuted(), true);
  app.window.localStorage.setItem('fv_settings', 'not json');
  assert.equal(app.window.isMuted(), false);
  app.close();
});

test('high contrast: the switch stores highContrast beside the other members and marks the root; the desktop can ask for it too', async () => {
  const root = (app) => app.document.documentElement.getAttribute('data-contrast');
  const app = await openSettings({ storage: { fv_settings: JSON.stringify({ muted: true, volume: 3 }) } });
  assert.equal(root(app), null, 'off by default');
  const toggle = app.$('#contrast-toggle');
  assert.equal(toggle.checked, false);
  assert.equal(app.$('#' + toggle.getAttribute('aria-labelledby')).textContent, 'Hoher Kontrast');
  toggle.checked = true;
  toggle.dispatchEvent(new app.window.Event('change', { bubbles: true }));
  assert.deepEqual(JSON.parse(app.window.localStorage.getItem('fv_settings')), { muted: true, volume: 3, highContrast: true });
  assert.equal(root(app), 'more');
  toggle.checked = false;
  toggle.dispatchEvent(new app.window.Event('change', { bubbles: true }));
  assert.equal(root(app), null);
  app.close();

  // Stored on: on from the start, and the switch shows it; the full reset turns it off.
  const again = await openSettings({ storage: { fv_settings: JSON.stringify({ highContrast: true }) } });
  assert.equal(root(again), 'more');
  assert.equal(again.$('#contrast-toggle').checked, true);
  again.click('#settings-reset-btn');
  await again.settle();
  again.click('#confirm-ok');
  await again.settle();
  assert.equal(root(again), null);
  again.close();

  // The desktop asks for more contrast (where the web view reports it): on,
  // with the learner's switch off, and following the desktop's changes.
  let listener = null;
  const query = { matches: true, addEventListener: (type, fn) => { listener = fn; } };
  const desktop = await openSettings({ beforeParse(w) { w.matchMedia = (q) => (q === '(prefers-contrast: more)' ? query : { matches: false }); } });
  assert.equal(root(desktop), 'more');
  assert.equal(desktop.$('#contrast-toggle').checked, false);
  query.matches = false;
  listener();
  assert.equal(root(desktop), null);
  desktop.close();
});

test('the streak field takes a leading non-negative integer', async () => {
  const cases = [['12', 12], ['12.7', 12], [' 7x', 7], ['5000', 5000], ['', null], ['-3', null], ['abc', null]];
  for (const [typed, want] of cases) {
    const app = await openSettings({ storage: { fv_streak: JSON.stringify({ count: 2, lastDate: '2026-12-15' }) } });
    app.window.setStreak(typed);
    const stored = JSON.parse(app.window.localStorage.getItem('fv_streak'));
    if (want === null) {
      assert.deepEqual(stored, { count: 2, lastDate: '2026-12-15' }, typed);
    } else {
      assert.deepEqual(stored, { count: want, lastDate: '2026-12-16' }, typed);
      const badge = app.$('#streak-badge .streak-num');
      if (badge) assert.equal(badge.textContent, String(want));
    }
    app.close();
  }
});

test('reset erases learning data after confirmation and keeps language, theme and My Words', async () => {
  const files = {
    'app_data.json': JSON.stringify({ word_progress: { Sim: { lvl: 2, next: 0 } }, 'fv_session:a1:10:flash': { cardIds: [], history: [], ignore: [] }, fv_deck_order: { a1: 0 }, other: 1 }),
    'user_custom.json': '["Sim"]',
  };
  const storage = { fv_lang: 'de', fv_theme: 'light', fv_streak: '{"count":5,"lastDate":"2026-12-16"}', fv_settings: '{"muted":true}' };

  const cancelled = await openSettings({ files, storage });
  cancelled.click('#settings-reset-btn');
  cancelled.click('#confirm-cancel');
  await cancelled.settle();
  assert.equal(cancelled.bridge.files['app_data.json'], files['app_data.json']);
  cancelled.close();

  const app = await openSettings({ files, storage });
  app.click('#settings-reset-btn');
  app.click('#confirm-ok');
  await app.settle();
  assert.deepEqual(app.bridge.json('app_data.json'), { other: 1 });
  assert.equal(app.bridge.files['user_custom.json'], '["Sim"]');
  const ls = app.window.localStorage;
  assert.equal(ls.getItem('fv_streak'), null);
  assert.equal(ls.getItem('fv_settings'), null);
  assert.equal(ls.getItem('fv_lang'), 'de');
  assert.equal(ls.getItem('fv_theme'), 'light');
  assert.equal(app.window.location.hash, '');
  assert.equal(app.$('#page-decks').classList.contains('hidden'), false);
  app.close();
});

test('a failed reset shows the error under the page and keeps the browser keys', async () => {
  const app = await openSettings({ storage: { fv_streak: '{"count":5,"lastDate":"2026-12-16"}' } });
  app.bridge.fail.write_data_file = 'write: No space left on device (os error 28)';
  app.click('#settings-reset-btn');
  app.click('#confirm-ok');
  await app.settle();
  const lines = app.$$('#settings-content > div').map((d) => d.textContent);
  assert.ok(lines.includes('Fehler: write: No space left on device (os error 28)'), lines.join('|'));
  assert.notEqual(app.window.localStorage.getItem('fv_streak'), null);
  assert.equal(app.window.location.hash, '#settings');
  app.close();
});
