'use strict';
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const { JSDOM } = require('jsdom');
const { openApp, FRONTEND, VENDOR_ORIGIN } = require('./harness');

// Puts recording stand-ins in place of the four page renderers.
function stubRenderers(app) {
  const rendered = [];
  for (const name of ['showDecks', 'showTrainer', 'showStats', 'showSettings']) {
    app.window[name] = async () => { rendered.push(name); };
  }
  return rendered;
}

function visiblePages(app) {
  return app.$$('.page').filter((p) => !p.classList.contains('hidden')).map((p) => p.id);
}

test('the page as written: header, menus, pages, footer and script order', () => {
  const html = fs.readFileSync(FRONTEND + '/index.html', 'utf8');
  const doc = new JSDOM(html).window.document;
  assert.equal(doc.documentElement.lang, 'de');
  assert.equal(doc.documentElement.getAttribute('data-theme'), 'dark');
  assert.equal(doc.querySelector('meta[name="google"]').content, 'notranslate');
  assert.equal(doc.title, 'Falavia');
  assert.deepEqual([...doc.querySelectorAll('link[rel="stylesheet"]')].map((l) => l.getAttribute('href')), ['scss/main.css']);
  assert.deepEqual([...doc.querySelectorAll('#lang-menu .dropdown-item')].map((i) => [
    i.getAttribute('data-lang'), i.querySelector('.item-label').textContent, i.querySelector('.item-check').textContent,
  ]), [['en', 'English', '\u2713'], ['de', 'Deutsch', '\u2713'], ['fr', 'Français', '\u2713'], ['it', 'Italiano', '\u2713']]);
  // Hidden until the start sequence runs.
  assert.equal(doc.getElementById('streak-badge').style.display, 'none');
  assert.equal(doc.querySelector('.account-dropdown').style.display, 'none');
  assert.deepEqual([...doc.querySelectorAll('.page')].map((p) => [p.id, p.classList.contains('hidden')]),
    [['page-decks', false], ['page-trainer', true], ['page-stats', true], ['page-settings', true]]);
  assert.deepEqual([...doc.querySelectorAll('#app-footer a')].map((a) => a.textContent), ['Impressum', 'AGB', 'Datenschutz']);
  const scripts = [...doc.querySelectorAll('script[src]')].map((s) => s.getAttribute('src'));
  assert.deepEqual(scripts, ['js/page-keys.js', 'js/fs.js', 'js/storage.js', 'js/theme.js', 'js/i18n.js', 'js/deck-data.js', 'js/decks.js',
    'js/trainer/audio.js', 'js/trainer/time-stretch.js', 'js/trainer/sound-output.js', 'js/trainer/recording-player.js',
    'js/trainer/voice-take.js', 'js/trainer/take-waves.js', 'js/trainer/take-block.js',
    'js/trainer/progress.js', 'js/trainer/verbs.js', 'js/trainer/custom.js',
    'js/trainer/session-rules.js', 'js/trainer/session.js', 'js/trainer/audio-block.js', 'js/trainer/card-frame.js',
    'js/trainer/finish-screen.js', 'js/trainer/flash-view.js', 'js/trainer/writing-view.js', 'js/trainer/page.js',
    'js/stats.js', 'js/settings.js', 'js/progress-file.js', 'js/streak.js', 'js/updater.js', 'js/router.js']);
  assert.equal(doc.querySelectorAll('[onclick]').length, 0);
});

test('start sequence shows the header icons and relabels the account menu', async () => {
  const app = await openApp({ storage: { fv_lang: 'en' } });
  assert.equal(app.$('#streak-badge').style.display, '');
  assert.equal(app.$('.account-dropdown').style.display, '');
  assert.deepEqual(app.$$('#account-menu .dropdown-item span').map((s) => s.textContent), ['Help', 'Settings']);
  assert.deepEqual(visiblePages(app), ['page-decks']);
  app.close();
});

test('route table: each fragment reaches its renderer', async () => {
  const app = await openApp();
  const rendered = stubRenderers(app);
  const cases = [
    ['settings', 'showSettings'],
    ['', 'showDecks'],
    ['trainer?deck=a1&limit=10&mode=write&t=1', 'showTrainer'],
    ['decks', 'showDecks'],
    ['stats?deck=a1&mode=flash', 'showStats'],
    ['decks?x=1', 'showDecks'],
    ['trainer', 'showTrainer'],
    ['nowhere', 'showDecks'],
    ['settings?x', 'showSettings'],
    ['#', 'showDecks'],
  ];
  for (const [fragment, renderer] of cases) {
    rendered.length = 0;
    await app.navigate(fragment);
    assert.deepEqual(rendered, [renderer], `#${fragment}`);
  }
  // The same fragment again fires no change and renders nothing.
  rendered.length = 0;
  app.window.navigate('settings');
  await app.settle();
  app.window.navigate('settings');
  await app.settle();
  assert.deepEqual(rendered, ['showSettings']);
  app.close();
});

test('without a page module a route still shows its page', async () => {
  const app = await openApp();
  for (const name of ['showDecks', 'showTrainer', 'showStats', 'showSettings']) app.window[name] = undefined;
  for (const [fragment, page] of [['settings', 'page-settings'], ['stats?deck=a1', 'page-stats'],
    ['trainer?deck=a1', 'page-trainer'], ['', 'page-decks']]) {
    await app.navigate(fragment);
    assert.deepEqual(visiblePages(app), [page], fragment);
  }
  app.close();
});

test('routing guard: a pass started inside a pass does nothing, and a throwing renderer clears the guard', async () => {
  const app = await openApp();
  const w = app.window;
  let inner = 0;
  w.showDecks = () => { inner++; w.handleRoute(); };
  w.handleRoute();
  assert.equal(inner, 1);
  w.showDecks = () => { throw new Error('boom'); };
  w.handleRoute();
  assert.equal(w.eval('_routing'), false);
  assert.ok(app.console.some((l) => l.text.startsWith('showDecks failed:')));
  const rendered = stubRenderers(app);
  w.handleRoute();
  assert.deepEqual(rendered, ['showDecks']);
  app.close();
});

test('language menu: trigger toggles, outside click closes, same language keeps it open', async () => {
  const app = await openApp();
  const rendered = stubRenderers(app);
  const wrapper = app.$('.lang-dropdown');
  app.click('#lang-trigger');
  assert.ok(wrapper.classList.contains('active'));
  app.click('#lang-trigger');
  assert.ok(!wrapper.classList.contains('active'));
  app.click('#current-flag');
  assert.ok(wrapper.classList.contains('active'), 'click on the flag inside the trigger');
  app.click('#decks-title');
  assert.ok(!wrapper.classList.contains('active'), 'outside click closes');

  app.click('#lang-trigger');
  app.click('#lang-menu [data-lang="de"]');
  assert.ok(wrapper.classList.contains('active'), 'language already in force: stays open');
  assert.deepEqual(rendered, []);
  assert.equal(app.window.localStorage.getItem('fv_lang'), 'de');
  app.close();
});

test('language menu: another language closes it, redraws the current page once, relabels the menus', async () => {
  const app = await openApp();
  const w = app.window;
  await app.navigate('settings');
  const rendered = stubRenderers(app);
  // Repeated binding must not stack handlers.
  w.updateLangMenu();
  w.updateLangMenu();
  app.click('#lang-trigger');
  app.click('#lang-menu [data-lang="fr"]');
  assert.ok(!app.$('.lang-dropdown').classList.contains('active'));
  assert.deepEqual(rendered, ['showSettings']);
  assert.equal(w.localStorage.getItem('fv_lang'), 'fr');
  assert.equal(app.document.documentElement.lang, 'fr');
  assert.equal(app.$('#current-flag').textContent, '\u{1F1EB}\u{1F1F7}');
  assert.deepEqual(app.$$('#lang-menu .active').map((el) => el.getAttribute('data-lang')), ['fr']);
  assert.deepEqual(app.$$('#account-menu .dropdown-item span').map((s) => s.textContent), ['Aide', 'Paramètres']);
  app.close();
});

test('confirm dialog: buttons resolve, backdrop cancels, clicks inside and keys do nothing', async () => {
  const app = await openApp();
  const w = app.window;
  const outcome = async (act) => {
    let result = 'open';
    const p = w.showConfirm('a < b & "c"');
    p.then((r) => { result = r; });
    await app.settle(2);
    act();
    await app.settle(2);
    return result;
  };

  let seen;
  assert.equal(await outcome(() => {
    const overlay = app.$('#confirm-overlay');
    assert.strictEqual(overlay, app.document.body.lastElementChild);
    assert.equal(app.$('.confirm-message').textContent, 'a < b & "c"');
    seen = app.$$('.confirm-buttons button').map((b) => [b.id, b.className, b.textContent]);
    app.click('.confirm-message');
    app.click('.confirm-popup');
    app.key('Escape');
    app.key('Enter');
  }), 'open');
  assert.deepEqual(seen, [['confirm-cancel', 'confirm-btn confirm-no', 'Abbrechen'], ['confirm-ok', 'confirm-btn confirm-yes', 'Bestätigen']]);
  assert.ok(app.$('#confirm-overlay'));
  app.click('#confirm-overlay');
  await app.settle(2);
  assert.equal(app.$('#confirm-overlay'), null);
  assert.equal(w.eval('_confirmResolve'), null);

  assert.equal(await outcome(() => app.click('#confirm-ok')), true);
  assert.equal(await outcome(() => app.click('#confirm-cancel')), false);
  assert.equal(await outcome(() => app.click('#confirm-overlay')), false);
  assert.equal(app.$$('#confirm-overlay').length, 0);
  app.close();
});

test('confirm dialog: a second dialog answers the first one "cancel" and replaces it', async () => {
  const app = await openApp();
  const w = app.window;
  const first = w.showConfirm('first');
  const second = w.showConfirm('second');
  assert.equal(await first, false);
  assert.equal(app.$$('#confirm-overlay').length, 1);
  assert.equal(app.$('.confirm-message').textContent, 'second');
  app.click('#confirm-ok');
  assert.equal(await second, true);
  app.close();
});

test('escapeHtml', async () => {
  const app = await openApp();
  const w = app.window;
  const cases = [
    ['a < b & c', 'a &lt; b &amp; c'],
    ["it's", "it's"],
    ['say "hi"', 'say "hi"'],
    ['<img src=x onerror=alert(1)>', '&lt;img src=x onerror=alert(1)&gt;'],
    ['a\u00A0b', 'a&nbsp;b'],
    ['Olá – ✓ 🎯', 'Olá – ✓ 🎯'],
    [null, ''],
    [undefined, ''],
    [42, '42'],
    [1.5, '1.5'],
    ['', ''],
  ];
  for (const [input, out] of cases) assert.equal(w.escapeHtml(input), out, String(input));
  assert.equal(w.escapeHtml(), '');
  app.close();
});

test('legal pages open through open_url with the UI language; footer links return to the deck list', async () => {
  const app = await openApp({ fragment: 'settings' });
  const opened = () => app.bridge.callsOf('open_url').map((c) => c.args.url);
  app.click('#app-footer a[data-legal="imprint"]');
  await app.settle();
  assert.deepEqual(opened(), [VENDOR_ORIGIN + '/impressum.php?lang=de']);
  assert.equal(app.window.location.hash, '');
  assert.deepEqual(visiblePages(app), ['page-decks']);

  app.window.setLang('fr');
  app.click('#app-footer a[data-legal="terms"]');
  app.click('#app-footer a[data-legal="privacy"]');
  app.window.openLegalUrl('https://help.example/page?x=1');
  await app.settle();
  assert.deepEqual(opened().slice(1), [
    VENDOR_ORIGIN + '/agb.php?lang=fr',
    VENDOR_ORIGIN + '/datenschutz.php?lang=fr',
    'https://help.example/page?x=1&lang=fr',
  ]);
  app.close();
});

test('account menu: help opens the help page and leaves the page alone; settings navigates', async () => {
  const app = await openApp({ fragment: 'trainer?deck=a1' });
  const rendered = stubRenderers(app);
  app.bridge.fail.open_url = 'open: xdg-open failed';
  app.click('#account-help');
  await app.settle();
  assert.equal(app.window.location.hash, '#trainer?deck=a1');
  assert.deepEqual(app.bridge.callsOf('open_url').map((c) => c.args.url), [VENDOR_ORIGIN + '/faq.php?lang=de']);
  assert.deepEqual(rendered, []);
  assert.ok(!app.console.some((l) => l.level === 'jsdomError' && /xdg-open/.test(l.text)));
  app.click('#account-settings');
  await app.settle();
  assert.equal(app.window.location.hash, '#settings');
  assert.deepEqual(rendered, ['showSettings']);
  app.close();
});

test('outside the desktop host legal pages open in a new browser window', async () => {
  const app = await openApp({ runtime: 'browser', storage: { fv_lang: 'it' } });
  app.window.openLegalUrl('imprint');
  assert.deepEqual(app.bridge.calls, [{ name: 'window.open', args: { url: VENDOR_ORIGIN + '/impressum.php?lang=it', target: '_blank' } }]);
  app.close();
});

test('logo returns to the deck list', async () => {
  const app = await openApp({ fragment: 'settings' });
  app.click('.logo');
  await app.settle();
  assert.equal(app.window.location.hash, '');
  assert.deepEqual(visiblePages(app), ['page-decks']);
  app.close();
});

test('flash-card keys: turn with Space or ArrowDown, answer only once the controls show', async () => {
  const app = await openApp();
  const w = app.window;
  const log = [];
  w.turnCard = () => log.push(['flip', w.document.getElementById('flashcard').id]);
  w.submitAnswer = (correct) => log.push(['answer', correct]);

  // No card: Space and ArrowDown still never scroll.
  for (const key of [' ', 'ArrowDown']) assert.equal(app.key(key).defaultPrevented, true);
  assert.deepEqual(log, []);

  app.$('#trainer-content').innerHTML =
    '<div id="flashcard" class="flashcard"><span class="verb-highlight">é</span></div>' +
    '<div id="controls" class="controls hidden"><button class="control-btn wrong">x</button></div>' +
    '<input id="write-input"><textarea id="notes"></textarea>';
  // Controls left on the hidden trainer page take no keys.
  app.$('#controls').classList.remove('hidden');
  for (const key of ['1', 'Enter', 'ArrowRight']) assert.equal(app.key(key).defaultPrevented, false, key);
  app.$('#controls').classList.add('hidden');
  app.$('#page-trainer').classList.remove('hidden');
  for (const key of ['1', 'Enter', 'ArrowRight']) assert.equal(app.key(key).defaultPrevented, false, key);
  app.key(' ');
  app.key('ArrowDown');
  assert.deepEqual(log, [['flip', 'flashcard'], ['flip', 'flashcard']]);

  log.length = 0;
  app.$('#controls').classList.remove('hidden');
  for (const key of ['1', 'Enter', 'ArrowRight', 'a']) app.key(key);
  assert.deepEqual(log, [['answer', false], ['answer', true], ['answer', true]]);

  // An answer button clicked with the pointer keeps the focus (GTK gives it)
  // but not the keys: Enter answers once, its own activation suppressed.
  log.length = 0;
  const btn = app.$('.control-btn');
  btn.dispatchEvent(new w.MouseEvent('mousedown', { bubbles: true }));
  btn.focus();
  assert.equal(app.key('Enter').defaultPrevented, true);
  assert.deepEqual(log, [['answer', true]]);

  log.length = 0;
  for (const id of ['write-input', 'notes']) {
    app.$('#' + id).focus();
    for (const key of [' ', 'ArrowDown', '1', 'Enter']) assert.equal(app.key(key).defaultPrevented, false);
  }
  assert.deepEqual(log, []);
  app.close();
});

test('a control reached with the keyboard takes Enter and Space; one the pointer focused leaves them to the card', async () => {
  const app = await openApp();
  const w = app.window;
  const log = [];
  w.turnCard = () => log.push('flip');
  w.submitAnswer = (correct) => log.push(correct ? 'right' : 'wrong');
  app.$('#page-trainer').classList.remove('hidden');
  app.$('#trainer-content').innerHTML =
    '<button class="abort-btn">Abbrechen</button>' +
    '<div id="flashcard" class="flashcard"><button class="bookmark-btn">*</button>' +
    '<span class="verb-highlight" role="button" tabindex="0">sou</span></div>' +
    '<div id="controls" class="controls"><button class="control-btn wrong">Falsch</button></div>';
  for (const el of app.$$('#trainer-content button, .verb-highlight')) {
    el.addEventListener('click', () => log.push('click ' + el.className));
  }
  const focusBy = (origin, css) => {
    const el = app.$(css);
    if (origin === 'pointer') el.dispatchEvent(new w.MouseEvent('mousedown', { bubbles: true }));
    else app.key('Tab', { target: w.document.body });
    el.focus();
  };

  // [how the focus came, control, key, what happens, key's default prevented]
  // A native button's own activation is its default action (not run by jsdom).
  const cases = [
    ['keyboard', '.bookmark-btn', 'Enter', [], false],
    ['keyboard', '.bookmark-btn', ' ', [], false],
    ['keyboard', '.abort-btn', 'Enter', [], false],
    ['keyboard', '.control-btn.wrong', 'Enter', [], false],
    ['keyboard', '.verb-highlight', 'Enter', ['click verb-highlight'], true],
    ['keyboard', '.verb-highlight', ' ', ['click verb-highlight'], true],
    // Keys that are no control's own stay the card's.
    ['keyboard', '.bookmark-btn', 'ArrowDown', ['flip'], true],
    ['keyboard', '.bookmark-btn', '1', ['wrong'], true],
    ['keyboard', '.abort-btn', 'ArrowRight', ['right'], true],
    // Clicked with the pointer: the card's keys, as before.
    ['pointer', '.bookmark-btn', 'Enter', ['right'], true],
    ['pointer', '.abort-btn', ' ', ['flip'], true],
    ['pointer', '.verb-highlight', 'Enter', ['right'], true],
  ];
  for (const [origin, css, key, expected, prevented] of cases) {
    log.length = 0;
    focusBy(origin, css);
    const ev = app.key(key);
    assert.deepEqual(log, expected, `${origin} ${css} ${JSON.stringify(key)}`);
    assert.equal(ev.defaultPrevented, prevented, `${origin} ${css} ${JSON.stringify(key)} prevented`);
  }

  // Clicked, then reached again with Tab: the control's own keys once more.
  log.length = 0;
  focusBy('pointer', '.verb-highlight');
  app.$('.abort-btn').focus();
  focusBy('keyboard', '.verb-highlight');
  app.key('Enter');
  assert.deepEqual(log, ['click verb-highlight']);
  app.close();
});

test('flash-card keys do nothing harmful before the trainer module exists', async () => {
  const app = await openApp();
  app.window.turnCard = undefined;
  app.window.submitAnswer = undefined;
  app.$('#trainer-content').innerHTML = '<div id="flashcard"></div><div id="controls"></div>';
  app.$('#page-trainer').classList.remove('hidden');
  const before = app.console.length;
  for (const key of [' ', '1', 'Enter']) assert.equal(app.key(key).defaultPrevented, true, key);
  await app.settle(2);
  assert.deepEqual(app.console.slice(before).filter((l) => l.level !== 'log'), []);
  app.close();
});
