'use strict';
// The application shell in the real window: first-start defaults, the
// language menu, the theme button, the legal links and their return to the
// deck list.
const assert = require('node:assert/strict');
const { journey } = require('./lib/journey');

const shellState = () => ({
  lang: document.documentElement.getAttribute('lang'),
  theme: document.documentElement.getAttribute('data-theme'),
  flag: document.getElementById('current-flag').textContent,
  themeIcon: document.getElementById('theme-btn').textContent,
  storedLang: localStorage.getItem('fv_lang'),
  storedTheme: localStorage.getItem('fv_theme'),
  decksTitle: document.getElementById('decks-title').textContent,
  settingsItem: document.querySelector('#account-menu .dropdown-item:nth-child(2) span').textContent,
  activeItems: [...document.querySelectorAll('#lang-menu .dropdown-item.active')].map((b) => b.dataset.lang),
});

journey('first start: German, dark; French and the light theme survive restarts', async (app) => {
  await app.deckList();
  assert.deepEqual(await app.exec(shellState), {
    lang: 'de', theme: 'dark', flag: '\u{1F1E9}\u{1F1EA}', themeIcon: '\u{1F319}',
    storedLang: 'de', storedTheme: 'dark', decksTitle: 'Karteikarten Sammlungen',
    settingsItem: 'Einstellungen', activeItems: ['de'],
  });
  await app.shot('shell-de');

  // The account menu opens while hovered.
  await app.hover('#account-trigger');
  await app.shown('#account-menu', 'Einstellungen');
  await app.shot('shell-account-menu-de');

  // The language menu opens on click and shows the active language.
  await app.click('#lang-trigger');
  await app.shown('#lang-menu .dropdown-item[data-lang="fr"]');
  assert.ok(await app.exec(() => document.querySelector('.lang-dropdown').classList.contains('active')));
  await app.shot('shell-lang-menu-de');
  await app.click('#lang-menu .dropdown-item[data-lang="fr"]');
  await app.shown('#decks-title', 'Mes Paquets');
  await app.deckList({ first: 'Mes Mots' });
  const french = await app.exec(shellState);
  assert.equal(french.lang, 'fr');
  assert.equal(french.flag, '\u{1F1EB}\u{1F1F7}');
  assert.equal(french.storedLang, 'fr');
  assert.equal(french.settingsItem, 'Paramètres');
  assert.deepEqual(french.activeItems, ['fr']);
  assert.equal(await app.exec(() => document.querySelector('.lang-dropdown').classList.contains('active')), false);

  // The theme button toggles, both ways, and stores the choice.
  await app.click('#theme-btn');
  let state = await app.exec(shellState);
  assert.equal(state.theme, 'light');
  assert.equal(state.storedTheme, 'light');
  assert.equal(state.themeIcon, '\u2600\uFE0F');
  await app.click('#theme-btn');
  state = await app.exec(shellState);
  assert.equal(state.theme, 'dark');
  assert.equal(state.storedTheme, 'dark');
  await app.click('#theme-btn');
  await app.shot('shell-fr');

  await app.restart();
  await app.shown('#decks-title', 'Mes Paquets');
  state = await app.exec(shellState);
  assert.equal(state.lang, 'fr');
  assert.equal(state.flag, '\u{1F1EB}\u{1F1F7}');
  assert.equal(state.theme, 'light');
  assert.equal(state.themeIcon, '\u2600\uFE0F');
  assert.equal(state.settingsItem, 'Paramètres');
});

journey('a footer link opens the legal page in the UI language and shows the deck list', async (app) => {
  const origin = await app.exec(() => VENDOR_ORIGIN);
  assert.match(origin, /^https:\/\/[^/]+$/);
  await app.deckList();

  // From the settings page the imprint link opens the page and returns to the decks.
  await app.go('settings');
  await app.shown('#settings-content .settings-container');
  await app.click('#app-footer a[data-legal="imprint"]');
  await app.waitFor(() => app.openedUrls().length === 1, { message: 'the opener to be called' });
  assert.deepEqual(app.openedUrls(), [`${origin}/impressum.php?lang=de`]);
  await app.shown('#page-decks');
  assert.equal(await app.exec(() => window.location.hash), '');
  await app.gone('#page-settings');

  // In English, from a training session: the privacy page, then back on the deck list.
  await app.exec(() => { setLang('en'); reRenderCurrentPage(); });
  await app.startTrainer('test', 'flash', 10);
  await app.shown('#flashcard');
  await app.click('#app-footer a[data-legal="privacy"]');
  await app.waitFor(() => app.openedUrls().length === 2, { message: 'the second call' });
  assert.equal(app.openedUrls()[1], `${origin}/datenschutz.php?lang=en`);
  await app.shown('#page-decks');
  await app.gone('#page-trainer');

  // The help item opens the help page and leaves the current page as it is.
  await app.go('settings');
  await app.shown('#settings-content .settings-container');
  await app.openHoverMenu('#account-trigger', '#account-menu');
  await app.click('#account-help');
  await app.waitFor(() => app.openedUrls().length === 3, { message: 'the help page' });
  assert.equal(app.openedUrls()[2], `${origin}/faq.php?lang=en`);
  assert.equal(await app.exec(() => window.location.hash), '#settings');
  await app.shown('#page-settings');
});

journey('the confirmation dialog: cancel, backdrop and confirm', async (app) => {
  await app.deckList();
  const ask = () => app.exec(() => {
    window.__answers = window.__answers || [];
    showConfirm('Wirklich? <b>nein</b>').then((r) => window.__answers.push(r));
  });
  await ask();
  await app.shown('#confirm-overlay .confirm-message', 'Wirklich? <b>nein</b>');
  assert.equal(await app.text('#confirm-cancel'), 'Abbrechen');
  assert.equal(await app.text('#confirm-ok'), 'Bestätigen');
  await app.shot('shell-confirm');
  // Escape and a click on the message leave it open.
  await app.keys('Escape');
  await app.click('#confirm-overlay .confirm-message');
  await app.shown('#confirm-overlay');
  await app.click('#confirm-cancel');
  await app.gone('#confirm-overlay');
  await ask();
  await app.shown('#confirm-overlay');
  // The dimmed area: a click near the window's corner, outside the box.
  await app._session('POST', '/actions', {
    actions: [{
      type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' },
      actions: [{ type: 'pointerMove', duration: 0, origin: 'viewport', x: 5, y: 5 },
        { type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 }],
    }],
  });
  await app.gone('#confirm-overlay');
  await ask();
  await app.click('#confirm-ok');
  await app.gone('#confirm-overlay');
  assert.deepEqual(await app.exec(() => window.__answers), [false, false, true]);
});
