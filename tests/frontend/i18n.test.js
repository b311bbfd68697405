'use strict';
const test = require('node:test');
const assert = require('node:assert');
const { openApp } = require('./harness');

const FLAGS = { en: '\u{1F1EC}\u{1F1E7}', de: '\u{1F1E9}\u{1F1EA}', fr: '\u{1F1EB}\u{1F1F7}', it: '\u{1F1EE}\u{1F1F9}' };

function activeItems(app) {
  return app.$$('#lang-menu .dropdown-item.active').map((el) => el.getAttribute('data-lang'));
}

test('the catalogue: 81 keys, 10 for screen readers and contrast, 2 for the web build, 16 for the progress file, 1 for a reloaded page and 11 for speaking and comparing in each language, the same keys, no empty text', async () => {
  const app = await openApp();
  const t = app.window.eval('TRANSLATIONS');
  const langs = Object.keys(t);
  assert.deepEqual(langs.sort(), ['de', 'en', 'fr', 'it']);
  const en = Object.keys(t.en).sort();
  assert.equal(en.length, 121);
  for (const lang of langs) {
    assert.deepEqual(Object.keys(t[lang]).sort(), en, lang);
    for (const [key, text] of Object.entries(t[lang])) {
      assert.equal(typeof text, 'string');
      assert.ok(text.length > 0, `${lang} ${key} is empty`);
      assert.ok(!text.includes('...'), `${lang} ${key}: three dots instead of an ellipsis`);
      assert.equal(text.includes('{version}'),
        ['page.settings.version_current', 'page.settings.update_available', 'update.available'].includes(key),
        `${lang} ${key}: {version}`);
    }
    assert.match(t[lang]['page.decks.empty_hint'], /<code>data\/flashcards\/<\/code>/);
    assert.match(t[lang]['page.trainer.session_finished'], /^\u{1F3AF} /u);
    assert.match(t[lang]['page.trainer.write_correct'], /^\u2713 /);
    assert.match(t[lang]['page.trainer.write_wrong'], /^\u2717 .* \u2013 /);
  }
  // French punctuation after a no-break space where the line must not break.
  assert.equal(t.fr['page.trainer.session_finished'], '\u{1F3AF} Session terminée\u00A0!');
  assert.equal(t.fr['page.trainer.session_done_msg'], 'Bien joué\u00A0! Toutes les cartes ont été révisées.');
  assert.equal(t.fr['page.streak.tooltip'], 'Série quotidienne\u00A0:');
  assert.equal(t.fr['page.settings.version_current'], 'Version actuelle : {version}');
  app.close();
});

test('first start with no stored language: German texts, flag and document language, stored "de"', async () => {
  const app = await openApp();
  const w = app.window;
  assert.equal(w.localStorage.getItem('fv_lang'), 'de');
  assert.equal(app.document.documentElement.lang, 'de');
  assert.equal(app.$('#current-flag').textContent, FLAGS.de);
  assert.equal(w.__('common.confirm'), 'Bestätigen');
  assert.equal(w.__('page.settings.version_current').replace('{version}', '1.0.5'), 'Aktuelle Version: 1.0.5');
  assert.deepEqual(activeItems(app), ['de']);
  app.close();
});

test('setLang stores, marks the document and shows the flag of each language', async () => {
  const app = await openApp();
  const w = app.window;
  for (const [lang, confirm] of [['fr', 'Confirmer'], ['it', 'Conferma'], ['en', 'Confirm'], ['de', 'Bestätigen']]) {
    w.setLang(lang);
    assert.equal(w.getLang(), lang);
    assert.equal(w.localStorage.getItem('fv_lang'), lang);
    assert.equal(app.document.documentElement.lang, lang);
    assert.equal(app.$('#current-flag').textContent, FLAGS[lang]);
    assert.equal(w.__('common.confirm'), confirm);
  }
  app.close();
});

test('an unknown stored code: English texts, German flag, that code on the document, no item marked', async () => {
  const app = await openApp({ storage: { fv_lang: 'xx' } });
  const w = app.window;
  assert.equal(w.getLang(), 'xx');
  assert.equal(app.document.documentElement.lang, 'xx');
  assert.equal(app.$('#current-flag').textContent, FLAGS.de);
  assert.equal(w.__('common.confirm'), 'Confirm');
  assert.equal(w.__('card.label.xx'), 'card.label.xx');
  assert.deepEqual(activeItems(app), []);
  // Inherited object members are not languages or keys.
  w.setLang('constructor');
  assert.equal(app.$('#current-flag').textContent, FLAGS.de);
  assert.equal(w.__('common.back'), 'Back');
  assert.equal(w.__('toString'), 'toString');
  app.close();
});

test('lookup falls back to English, then to the key itself', async () => {
  const app = await openApp({ storage: { fv_lang: 'it' } });
  const w = app.window;
  w.eval("delete TRANSLATIONS.it['page.stats.total']");
  assert.equal(w.__('page.stats.total'), 'Total');
  assert.equal(w.__('page.stats.due'), 'Da ripassare');
  assert.equal(w.__('no.such.key'), 'no.such.key');
  app.close();
});
