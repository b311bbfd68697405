'use strict';
// The settings page in the real window: version, the sound switch across a
// restart, the streak field and the full reset with what it keeps.
const assert = require('node:assert/strict');
const { journey } = require('./lib/journey');

const openSettings = async (app) => {
  await app.openHoverMenu('#account-trigger', '#account-menu');
  await app.click('#account-settings');
  await app.shown('#settings-content .settings-container');
};

journey('settings: version, sound switch across a restart, streak field', async (app) => {
  await app.deckList();
  await openSettings(app);
  assert.equal(await app.exec(() => window.location.hash), '#settings');
  assert.equal(await app.text('.settings-header h1'), 'Einstellungen');
  await app.shown('#settings-version-info', 'Aktuelle Version: 1.0.5');
  assert.equal(await app.exec(() => document.getElementById('mute-toggle').checked), true);
  await app.shot('settings');

  await app.click('.toggle-switch .toggle-slider');
  await app.waitFor(() => app.exec(() => document.getElementById('mute-toggle').checked === false),
    { message: 'switch off' });
  assert.deepEqual(JSON.parse(await app.storage('fv_settings')), { muted: true });
  await app.restart();
  await app.go('settings');
  await app.shown('#settings-content .settings-container');
  assert.equal(await app.exec(() => document.getElementById('mute-toggle').checked), false);
  assert.equal(await app.exec(() => isMuted()), true);
  await app.click('.toggle-switch .toggle-slider');
  assert.deepEqual(JSON.parse(await app.storage('fv_settings')), { muted: false });

  // The streak field: a number is stored with today's date and drawn at once.
  assert.equal(await app.exec(() => document.getElementById('streak-input').value), '0');
  const setField = async (text) => {
    await app.exec(() => { document.getElementById('streak-input').value = ''; });
    await app.sendKeys('#streak-input', text);
    await app.keys('Tab'); // leaving the field commits the change
  };
  await setField('12');
  await app.waitFor(async () => (await app.text('#streak-badge .streak-num')) === '12', { message: 'badge 12' });
  assert.deepEqual(JSON.parse(await app.storage('fv_streak')),
    { count: 12, lastDate: new Date().toISOString().slice(0, 10) });
  assert.equal(await app.exec(() => document.querySelector('#streak-badge .streak-icon').classList.contains('streak-fire')), true);
  await setField('-3');
  assert.equal(await app.text('#streak-badge .streak-num'), '12');
  assert.equal(JSON.parse(await app.storage('fv_streak')).count, 12);
  await app.shot('settings-streak', { both: false });
});

journey('reset erases progress, sessions, order, streak and settings; keeps language, theme and My Words', async (app) => {
  // Learning data of every kind, then English and the light theme chosen in the window.
  await app.exec(() => { setLang('en'); setTheme('light'); updateThemeIcon(); });
  await app.go(`trainer?deck=test&limit=10&t=${Date.now()}`);
  const word = await app.nextCard();
  await app.click('#flashcard .bookmark-btn');
  await app.answer(true);
  await app.nextCard();
  await app.click('.logo');
  await app.deckList();
  await app.click('.sort-up[data-deck="love"]');
  await app.go('settings');
  await app.shown('#settings-content .settings-container');
  await app.click('.toggle-switch .toggle-slider');
  const before = await app.dataJson();
  assert.deepEqual(Object.keys(before).sort(), ['fv_deck_order', 'fv_session:test:10:flash', 'word_progress']);
  assert.deepEqual(await app.dataJson('user_custom.json'), [word]);
  assert.equal(JSON.parse(await app.storage('fv_streak')).count, 1);

  await app.click('#settings-reset-btn');
  await app.shown('#confirm-overlay', 'Delete ALL progress, settings, and streak data? This cannot be undone.');
  await app.shot('settings-reset-confirm');
  // Cancelling changes nothing.
  await app.click('#confirm-cancel');
  await app.gone('#confirm-overlay');
  assert.deepEqual(await app.dataJson(), before);

  await app.click('#settings-reset-btn');
  await app.click('#confirm-ok');
  await app.shown('#page-decks');
  assert.equal(await app.exec(() => window.location.hash), '');
  await app.waitFor(async () => Object.keys(await app.dataJson()).length === 0, { message: 'data erased' });
  assert.equal(await app.text('#streak-badge .streak-num'), '0');
  assert.equal(await app.storage('fv_streak'), null);
  assert.equal(await app.storage('fv_settings'), null);
  assert.equal(await app.storage('fv_lang'), 'en');
  assert.equal(await app.storage('fv_theme'), 'light');
  assert.deepEqual(await app.dataJson('user_custom.json'), [word]);
  // The default order is back.
  const order = ['user_custom', 'smalltalk', 'eu_pt_check', 'a1', 'test', 'compras', 'love'];
  await app.waitFor(async () => (await app.deckList()).map((d) => d.id).join() === order.join(),
    { message: 'the default deck order' });
  assert.equal(await app.text('#decks-title'), 'Flashcard Collections');
});
