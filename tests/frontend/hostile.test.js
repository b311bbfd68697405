'use strict';
// Titles, word keys, translations, verb forms, the personal list and host
// answers that hold markup, quotes, entities and replacement patterns show as
// their own text on every view, and nothing of them becomes an element, an
// attribute or a script.
const test = require('node:test');
const assert = require('node:assert/strict');
const { openApp } = require('./harness');
const H = require('./fixtures/hostile-content');

async function hostileApp(opts = {}) {
  const app = await openApp({
    assets: H.ASSETS,
    files: { 'user_custom.json': JSON.stringify(H.CUSTOM_LIST), ...(opts.files || {}) },
    storage: opts.storage,
  });
  app.window.Math.random = () => 0; // the first remaining card comes next
  app.scriptCount = app.document.scripts.length;
  return app;
}

// Nothing from the data turned into markup anywhere in the document.
function assertClean(app, where) {
  const doc = app.document;
  assert.equal(app.window.__pwned, undefined, where + ': a script ran');
  for (const el of doc.querySelectorAll('*')) {
    for (const attr of el.getAttributeNames()) {
      assert.ok(!/^on/i.test(attr), `${where}: <${el.tagName.toLowerCase()}> has the attribute ${attr}`);
      // A deck title links to its trainer with the deck id encoded in the route.
      const deckLink = attr === 'href' && el.matches('a.deck-title')
        && el.getAttribute('href') === '#trainer?deck=' + encodeURIComponent(el.getAttribute('data-deck'));
      assert.ok(!/__pwned/.test(el.getAttribute(attr)) || attr === 'data-deck-id' || attr === 'data-deck' || deckLink,
        `${where}: attribute ${attr} of <${el.tagName.toLowerCase()}> carries the payload`);
    }
  }
  assert.equal(doc.scripts.length, app.scriptCount, where + ': a script element was added');
  for (const s of doc.scripts) assert.ok(!s.textContent.includes('__pwned'), where + ': script with the payload');
  assert.deepEqual([...doc.querySelectorAll('img')].map((i) => i.className), ['logo-icon'], where + ': foreign image');
  for (const svg of doc.querySelectorAll('svg')) assert.equal(svg.getAttribute('class'), 'progress-ring', where + ': foreign svg');
  for (const b of doc.querySelectorAll('.hostile-info')) assert.ok(b.closest('.deck-info-content'), where + ': info markup outside its pop-up');
}

test('deck list: titles, the index title of a missing deck and deck ids stay text', async () => {
  const app = await hostileApp();
  await app.waitFor(() => app.$$('.deck-card').length === 4);
  const rows = app.$$('.deck-card').map((c) => ({
    id: c.dataset.deckId,
    title: c.querySelector('.deck-title').textContent,
    deckAttr: c.querySelector('.deck-title').getAttribute('data-deck'),
  }));
  assert.deepEqual(rows, [
    { id: 'user_custom', title: 'Meine Wörter', deckAttr: 'user_custom' },
    { id: 'hostile', title: H.TITLE, deckAttr: 'hostile' },
    { id: 'missing_deck', title: H.MISSING_TITLE, deckAttr: 'missing_deck' },
    { id: H.ODD_ID, title: H.ODD_ID, deckAttr: H.ODD_ID },
  ]);
  const odd = app.$$('.deck-card')[3];
  assert.deepEqual([...odd.querySelectorAll('button')].map((b) => b.getAttribute('data-deck')), [H.ODD_ID, H.ODD_ID, H.ODD_ID]);
  assertClean(app, 'deck list');
  // Its statistics cannot load; the route carries the id encoded and the page shows its error.
  app.click(odd.querySelector('.stats-btn'));
  await app.settle();
  assert.equal(app.window.location.hash, '#stats?deck=' + encodeURIComponent(H.ODD_ID));
  await app.waitFor(() => app.$('#stats-content .no-decks .session-btn'));
  assertClean(app, 'statistics of an odd deck id');
  await app.navigate('decks');
  await app.waitFor(() => app.$$('.deck-card').length === 4);
  app.console.length = 0; // the error line of that page is expected

  // The info text is markup by design and shows as such, in its pop-up only.
  app.click('.deck-card[data-deck-id="hostile"] .info-btn');
  const info = app.$('.deck-info-content');
  assert.equal(info.querySelector('b.hostile-info').textContent, 'Info');
  assert.equal(info.textContent, 'Info "quoted" \'single\'');
  assertClean(app, 'info pop-up');

  // A language switch draws the list again, still as text.
  app.key('Escape');
  app.window.setLang('en');
  app.window.reRenderCurrentPage();
  await app.waitFor(() => app.$$('.deck-card').length === 4 && app.$('.deck-card .deck-title').textContent === 'My Words');
  assert.equal(app.$('.deck-card[data-deck-id="hostile"] .deck-title').textContent, H.TITLE);
  assertClean(app, 'deck list in English');
  assert.deepEqual(app.errors(), []);
  app.close();
});

test('trainer screens, flash cards, conjugation pop-up and finish screen show the data as text', async () => {
  const app = await hostileApp({ storage: { fv_lang: 'en' } });
  // Route parameters holding markup reach no view as markup.
  await app.openTrainer('trainer?deck=' + encodeURIComponent(H.IMG));
  await app.waitFor(() => app.$('#trainer-content .no-decks .session-btn'));
  assertClean(app, 'trainer of an unknown deck');
  await app.navigate('stats?deck=hostile&mode=' + encodeURIComponent(H.ATTR));
  await app.waitFor(() => app.$('.stats-header h1'));
  assert.equal(app.$$('.stats-mode-tab.active').length, 0);
  assertClean(app, 'statistics with an odd mode');
  app.console.length = 0; // the unknown deck's error line is expected

  await app.openTrainer('trainer?deck=hostile');
  assert.equal(app.$('.setup-box h1').textContent, H.TITLE);
  assertClean(app, 'mode choice');
  app.click('.setup-box [data-mode="flash"]');
  assert.equal(app.$('.setup-box h1').textContent, H.TITLE);
  assertClean(app, 'card count');

  await app.openTrainer('trainer?deck=hostile&limit=3&mode=flash&t=1');
  const seen = [];
  for (let i = 0; i < 3; i++) {
    await app.waitFor(() => app.$('#flashcard .card-back.hidden'));
    const key = app.state().currentWord;
    const n = H.KEYS.indexOf(key);
    assert.ok(n >= 0, 'a deck key is on the card');
    seen.push(n);
    assert.equal(app.$('.card-front').textContent, 'en ' + H.SCRIPT + ' ' + n);
    assert.equal(app.$('.card-back-text').textContent, key);
    assert.equal(app.$('.card-label').textContent, app.window.cardLabel());
    assertClean(app, 'flash card ' + n);
    app.click('#flashcard');
    assert.ok(!app.$('.card-back').classList.contains('hidden'));

    const marked = app.$$('.card-back .verb-highlight').map((el) => el.textContent);
    if (n === 1) {
      assert.deepEqual(marked, ['é', H.SVG_FORM]);
      app.click(app.$$('.card-back .verb-highlight')[1]);
      const popup = app.$('.verb-popup');
      assert.equal(popup.querySelector('.vp-infin').textContent, H.VERBS.irregular_verbs[0].infinitiv);
      assert.equal(popup.querySelector('.vp-trans').textContent, H.SCRIPT);
      const forms = [...popup.querySelectorAll('.vp-form')].map((td) => td.textContent);
      const verb = H.VERBS.irregular_verbs[0];
      assert.deepEqual(forms, [...Object.values(verb.present), ...Object.values(verb.preterito)]);
      assertClean(app, 'conjugation pop-up');
      app.click('.vp-close');
    }
    // Keys on the personal list have no star; the other one does and saves it literally.
    const star = app.$('#flashcard .bookmark-btn');
    assert.equal(Boolean(star), !H.CUSTOM_LIST.includes(key));
    if (star) {
      app.click(star);
      await app.waitFor(() => (app.bridge.json('user_custom.json') || []).includes(key));
      assert.deepEqual(app.bridge.json('user_custom.json'), [...H.CUSTOM_LIST, key]);
    }
    app.clock.now += 1000;
    app.click('.control-btn.right');
    await app.waitFor(() => app.state().history.length === i + 1 && (app.$('.finished-box') || app.$('#flashcard .card-back.hidden')));
  }
  assert.deepEqual(seen.sort(), [0, 1, 2]);
  assert.ok(app.$('.finished-box'));
  assertClean(app, 'finish screen');
  assert.deepEqual(Object.keys(app.data().word_progress).sort(), [...H.KEYS].sort());
  assert.deepEqual(app.errors(), []);
  app.close();
});

test('writing view: the front and the correct text after a wrong answer stay text', async () => {
  const app = await hostileApp({ storage: { fv_lang: 'fr' } });
  await app.openTrainer('trainer?deck=hostile&limit=3&mode=write&t=1');
  for (let i = 0; i < 3; i++) {
    await app.waitFor(() => app.$('#write-input') && !app.$('#write-input').disabled);
    const key = app.state().currentWord;
    const n = H.KEYS.indexOf(key);
    assert.equal(app.$('.card-front').textContent, 'fr ' + H.ATTR + ' ' + n);
    assertClean(app, 'writing card ' + n);
    const input = app.$('#write-input');
    input.value = i === 0 ? 'wrong <i>answer</i>' : key; // the key itself, typed, is right
    app.click('.write-submit');
    if (i === 0) {
      await app.waitFor(() => app.$('.write-wrong b'));
      assert.equal(app.$('.write-wrong b').textContent, key);
      assertClean(app, 'wrong answer');
      await app.waitFor(() => app.$('.write-next'));
      app.click('.write-next');
    } else {
      await app.waitFor(() => app.$('.write-correct'));
      assertClean(app, 'right answer');
      await app.waitFor(() => !app.$('.write-correct'), { timeout: 3000 });
    }
  }
  assert.deepEqual(Object.keys(app.data().word_progress_write).length, 3);
  assert.deepEqual(app.errors(), []);
  app.close();
});

test('statistics and the My Words deck built from a hostile list', async () => {
  const app = await hostileApp();
  await app.navigate('stats?deck=hostile');
  await app.waitFor(() => app.$('.stats-header h1'));
  assert.equal(app.$('.stats-header h1').textContent, H.TITLE);
  assert.equal(app.$('.stat-box .stat-value').textContent, '3');
  assertClean(app, 'statistics');

  await app.navigate('stats?deck=user_custom');
  await app.waitFor(() => app.$('.stats-header h1') && app.$('.stats-header h1').textContent === 'Meine Wörter');
  assert.equal(app.$('.stat-box .stat-value').textContent, '2', 'the two listed keys a deck holds');
  assertClean(app, 'My Words statistics');

  await app.openTrainer('trainer?deck=user_custom&limit=10&mode=flash&t=2');
  await app.waitFor(() => app.$('#flashcard'));
  assert.deepEqual([...app.state().sessionCards].sort(), [H.KEYS[0], H.KEYS[1]].sort());
  const key = app.state().currentWord;
  assert.equal(app.$('.card-back-text').textContent, key);
  assert.ok(app.$('#flashcard .bookmark-btn.remove-btn'));
  assertClean(app, 'My Words card');
  // Removing the key from the list rewrites it with the other keys intact.
  app.click('#flashcard .bookmark-btn.remove-btn');
  await app.waitFor(() => !app.bridge.json('user_custom.json').includes(key));
  assert.deepEqual(app.bridge.json('user_custom.json'), H.CUSTOM_LIST.filter((k) => k !== key));
  await app.waitFor(() => app.state().currentWord !== key && app.$('#flashcard'));
  assert.equal(app.$('.card-back-text').textContent, app.state().currentWord);
  assertClean(app, 'My Words after removal');
  assert.deepEqual(app.errors(), []);
  app.close();
});

test('settings and the update banner show host answers as text', async () => {
  const app = await hostileApp();
  const w = app.window;
  // A failed check: the error's details are shown, as text.
  const failure = H.IMG + H.SCRIPT + ' ' + H.LITERAL;
  app.bridge.fail['plugin:updater|check'] = failure;
  await w.checkForUpdate();
  await app.navigate('settings');
  const details = app.$('#settings-update-result').lastElementChild;
  assert.equal(details.textContent, JSON.stringify(failure));
  assertClean(app, 'settings, failed check');

  // An offered version, with the version line of a host naming itself oddly.
  delete app.bridge.fail['plugin:updater|check'];
  const version = H.LITERAL + ' ' + H.IMG;
  app.bridge.handlers['plugin:updater|check'] = () => ({ version, rid: 7 });
  app.bridge.version = H.SCRIPT + ' {version} $&';
  w.eval('_appVersion = null');
  await w.checkForUpdate();
  assert.equal(app.$('#update-banner .update-text').textContent, w.__('update.available').replace('{version}', () => version));
  w.showSettings();
  await app.settle();
  assert.equal(app.$('#settings-update-result div').textContent,
    w.__('page.settings.update_available').replace('{version}', () => version));
  assert.equal(app.$('#settings-version-info').textContent,
    w.__('page.settings.version_current').replace('{version}', () => app.bridge.version));
  assertClean(app, 'settings, offered update');

  // The direct request's manifest, when the update service fails.
  app.bridge.fail['plugin:updater|check'] = 'check: offline';
  const offered = '9.9.9 ' + H.SCRIPT + ' ' + H.LITERAL;
  app.bridge.handlers.http_get = () => JSON.stringify({ version: offered, url: H.IMG, notes: H.IMG });
  await w.checkForUpdate();
  assert.equal(app.$('#update-banner .update-text').textContent, w.__('update.available').replace('{version}', () => offered));
  assertClean(app, 'banner from the direct request');
  assert.deepEqual(app.errors().filter((l) => !l.text.startsWith('[updater]')), []);
  app.close();
});

test('word keys named like object members are trained, saved, counted and listed like any other', async () => {
  // Built from text: in an object literal "__proto__" would set the prototype.
  const KEYS = ['__proto__', 'constructor', 'toString'];
  const items = JSON.parse('{' + KEYS.map((k, i) => `"${k}":{"de":"de ${i}","lvl":0,"next":${i}}`).join(',') + '}');
  const app = await openApp({
    assets: {
      'data/flashcards/index.json': { type: 'application/json', body: JSON.stringify({ decks: [{ file: 'p.json', title: 'P' }, { file: 'user_custom.json', title: 'M' }] }) },
      'data/flashcards/p.json': { type: 'application/json', body: JSON.stringify({ _metadata: { titles: { de: 'P' } }, items }) },
    },
    files: { 'user_custom.json': JSON.stringify(['__proto__', 'constructor']) },
  });
  app.window.Math.random = () => 0;
  await app.openTrainer('trainer?deck=p&limit=3&mode=flash&t=1');
  for (const key of KEYS) {
    await app.waitFor(() => app.$('#flashcard .card-back.hidden'));
    assert.equal(app.state().currentWord, key);
    assert.equal(app.$('.card-back-text').textContent, key);
    app.click('#flashcard');
    app.clock.now += 1000;
    const writes = app.bridge.callsOf('write_data_file').length;
    app.click('.control-btn.right');
    // One write holds both records of an answer.
    await app.waitFor(() => app.bridge.callsOf('write_data_file').length >= writes + 1 && !app.window.eval('_submitting'));
  }
  const saved = JSON.parse(app.bridge.files['app_data.json']).word_progress;
  assert.deepEqual(Object.keys(saved), KEYS);
  for (const key of KEYS) assert.equal(saved[key].lvl, 1, key);

  // Read back from the file: every card is on level 1, in both decks.
  await app.navigate('stats?deck=p');
  await app.waitFor(() => app.$('.stats-header h1'));
  assert.equal(app.$('.stat-value').textContent, '3');
  assert.equal(app.$$('.bar-count')[1].textContent, '3');
  await app.navigate('stats?deck=user_custom');
  await app.waitFor(() => app.$('.stats-header h1') && app.$('.stats-header h1').textContent !== 'P');
  assert.equal(app.$('.stat-value').textContent, '2');
  assert.equal(app.$$('.bar-count')[1].textContent, '2');
  assert.deepEqual(app.errors(), []);
  app.close();
});
