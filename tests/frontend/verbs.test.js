'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { openApp, deckAssets, deck } = require('./harness');

// Renders highlighted text and lists the marked words with their verb index.
function marks(app, text) {
  const div = app.document.createElement('div');
  div.innerHTML = app.window.highlightVerbs(text);
  return {
    visible: div.textContent,
    html: div.innerHTML,
    marked: [...div.querySelectorAll('.verb-highlight')].map((el) => [el.textContent, Number(el.dataset.verbIdx)]),
  };
}

test('verb marking with the shipped verb table', async (t) => {
  const app = await openApp();
  t.after(() => app.close());
  const w = app.window;
  assert.equal(marks(app, 'Foi').marked.length, 0, 'nothing before the table is loaded');
  await w.loadVerbs();

  await t.test('lookup', () => {
    const lookup = w.eval('verbLookup');
    assert.equal(lookup.size, 102);
    assert.deepEqual([...lookup.get('foi')], [0, 4]);
    assert.deepEqual([...lookup.get('disse')], [6, 6]);
    assert.ok(lookup.has('vê') && lookup.has('ver') && !lookup.has('e'));
  });

  await t.test('cutting', () => {
    const cases = [
      ['Está frio.', ['Está', ' ', 'frio', '.']],
      ['Sim,foi.', ['Sim', ',foi', '.']],
      ['de...', ['de', '.', '.', '.']],
      ['Chamo-me  Pedro.', ['Chamo-me', '  ', 'Pedro', '.']],
      ['a\u00A0b', ['a', '\u00A0', 'b']],
    ];
    for (const [text, pieces] of cases) assert.deepEqual([...w.cutVerbPieces(text)], pieces, text);
  });

  await t.test('marked words', () => {
    const cases = [
      ['Está frio.', [['Está', 1]]],
      ['Sim,foi.', [[',foi', 0]]],
      ['de...', []],
      ['É longe?', [['É', 0]]],
      ['Que horas são?', [['são', 0]]],
      ['Foi um prazer.', [['Foi', 0]]],
      ['Só estou a ver.', [['estou', 1], ['ver', 9]]],
      ['Chamo-me Pedro.', []],
      ['Pode dar-me o talão?', [['Pode', 5]]],
      ['E', []],
      ['Ser', [['Ser', 0]]],
      ['Ele  tem   fome.', [['tem', 2]]],
      ['Sou <b> & "Tu"', [['Sou', 0]]],
      ['vou\u00A0já', [['vou', 4]]],
    ];
    for (const [text, expected] of cases) {
      const r = marks(app, text);
      assert.deepEqual(r.marked, expected, text);
      assert.equal(r.visible, text, 'visible text unchanged: ' + text);
    }
    const r = marks(app, 'a <img src=x onerror=alert(1)> & b');
    assert.equal(r.visible, 'a <img src=x onerror=alert(1)> & b');
    assert.match(r.html, /&lt;img src=x onerror=alert\(1\)&gt; &amp; b/);
  });
});

test('verb table that cannot be used marks nothing and is not fetched again', async () => {
  for (const over of [{ status: 404 }, { body: '{nope' }, { body: '{"irregular_verbs":[{"infinitiv":"ser","present":{"eu":3}}]}' }]) {
    const app = await openApp({ assets: { 'data/verbs.json': over } });
    await app.window.loadVerbs();
    await app.window.loadVerbs();
    assert.equal(marks(app, 'Foi ser').marked.length, 0);
    assert.equal(app.fetches.filter((f) => f.path === 'data/verbs.json').length, 1);
    assert.equal(app.window.eval('verbLookup').size, 0);
    app.close();
  }
});

const POPUP_TABLE = {
  irregular_verbs: [
    { infinitiv: 'ser', translations: { de: 'sein', en: 'to be', it: 'essere' },
      present: { eu: 'sou', tu: 'és', ele_ela_voce: 'é', nos: 'somos', voces_eles_elas: 'são' },
      preterito: { eu: 'fui', tu: 'foste', ele_ela_voce: 'foi', nos: 'fomos', voces_eles_elas: 'foram' } },
    { infinitiv: 'falar', translations: { de: 'sprechen', en: 'to <speak>' },
      present: { eu: 'falo', tu: '', nos: 'falamos', extra: 'falai' } },
    { infinitiv: 'nada', translations: { de: 'nichts' }, preterito: { eu: 'nadei' } },
  ],
};

test('conjugation pop-up', async (t) => {
  const app = await openApp({
    storage: { fv_lang: 'it' },
    assets: { 'data/verbs.json': { body: JSON.stringify(POPUP_TABLE) } },
  });
  t.after(() => app.close());
  const w = app.window;
  await w.loadVerbs();
  const popup = () => {
    const box = app.$('.verb-popup');
    return {
      count: app.$$('.verb-popup-overlay').length,
      infin: box.querySelector('.vp-infin').textContent,
      trans: box.querySelector('.vp-trans').textContent,
      tables: [...box.querySelectorAll('.vp-table')].map((tb) => [tb.querySelector('caption').textContent,
        [...tb.querySelectorAll('tr')].map((tr) => tr.querySelector('.vp-person').textContent + '=' + tr.querySelector('.vp-form').textContent)]),
    };
  };

  await t.test('tables, labels, translation in the UI language', () => {
    w.showVerbPopup(0);
    assert.deepEqual(popup(), {
      count: 1, infin: 'ser', trans: 'essere',
      tables: [
        ['Presente', ['eu=sou', 'tu=és', 'ele/ela/você=é', 'nós=somos', 'vocês/eles/elas=são']],
        ['Pretérito Perfeito', ['eu=fui', 'tu=foste', 'ele/ela/você=foi', 'nós=fomos', 'vocês/eles/elas=foram']],
      ],
    });
    assert.equal(app.$('.vp-close').textContent, '×');
    assert.equal(app.document.body.lastElementChild.className, 'verb-popup-overlay');
  });

  await t.test('a second pop-up replaces the first; missing tense and persons skipped; en fallback', () => {
    w.showVerbPopup(1);
    const p = popup();
    assert.equal(p.count, 1);
    assert.equal(p.trans, 'to <speak>');
    assert.deepEqual(p.tables, [['Presente', ['eu=falo', 'nós=falamos']]]);
    assert.ok(marks(app, 'Falai!').marked.length === 1, 'an extra person key still marks');
    w.showVerbPopup(2);
    assert.equal(popup().trans, '');
    assert.deepEqual(popup().tables, [['Pretérito Perfeito', ['eu=nadei']]]);
  });

  await t.test('inside click keeps it, overlay and × close it', () => {
    app.click('.vp-table');
    app.click('.verb-popup');
    assert.equal(app.$$('.verb-popup-overlay').length, 1);
    app.click('.verb-popup-overlay');
    assert.equal(app.$$('.verb-popup-overlay').length, 0);
    w.showVerbPopup(0);
    app.click('.vp-close');
    assert.equal(app.$$('.verb-popup-overlay').length, 0);
    w.closeVerbPopup();
  });
});

test('a marked word on a card opens the pop-up without turning the card; the pop-up outlives the card', async () => {
  const app = await openApp({ assets: deckAssets({ t: deck(['Foi um prazer.', 'Está frio.']) }, { index: false }) });
  app.window.Math.random = () => 0;
  await app.openTrainer('trainer?deck=t&limit=10');
  app.click('.card-back .verb-highlight');
  await app.settle();
  assert.equal(app.state().isFlipped, false);
  assert.ok(app.$('.card-back').classList.contains('hidden'));
  assert.equal(app.$('.vp-infin').textContent, 'ser');
  assert.equal(app.$('.vp-trans').textContent, 'sein (dauerhaft)');
  app.click('#flashcard');
  app.clock.now += 600;
  await app.window.submitAnswer(true);
  await app.settle();
  assert.equal(app.state().currentWord, 'Está frio.');
  assert.equal(app.$$('.verb-popup-overlay').length, 1);
  app.close();
});
