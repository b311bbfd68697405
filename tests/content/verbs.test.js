'use strict';
// Checks over the shipped irregular verb table. Highlighting matches forms
// exactly (accents count), so every form is compared character for character.
const { test, describe } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');

const FILE = path.join(__dirname, '..', '..', 'frontend', 'data', 'verbs.json');
const PERSONS = ['eu', 'tu', 'ele_ela_voce', 'nos', 'voces_eles_elas'];

const EXPECTED = [
  ['ser', ['sein (dauerhaft)', 'to be (permanent)', 'être (permanent)', 'essere (permanente)'],
    'sou és é somos são', 'fui foste foi fomos foram'],
  ['estar', ['sein (vorübergehend/Ort)', 'to be (temporary/location)', 'être (temporaire/lieu)', 'essere (temporaneo/luogo)'],
    'estou estás está estamos estão', 'estive estiveste esteve estivemos estiveram'],
  ['ter', ['haben', 'to have', 'avoir', 'avere'],
    'tenho tens tem temos têm', 'tive tiveste teve tivemos tiveram'],
  ['fazer', ['machen / tun', 'to do / make', 'faire', 'fare'],
    'faço fazes faz fazemos fazem', 'fiz fizeste fez fizemos fizeram'],
  ['ir', ['gehen / fahren', 'to go', 'aller', 'andare'],
    'vou vais vai vamos vão', 'fui foste foi fomos foram'],
  ['poder', ['können / dürfen', 'to be able to / can', 'pouvoir', 'potere'],
    'posso podes pode podemos podem', 'pude pudeste pôde pudemos puderam'],
  ['dizer', ['sagen', 'to say / tell', 'dire', 'dire'],
    'digo dizes diz dizemos dizem', 'disse disseste disse dissemos disseram'],
  ['querer', ['wollen', 'to want', 'vouloir', 'volere'],
    'quero queres quer queremos querem', 'quis quiseste quis quisemos quiseram'],
  ['trazer', ['bringen', 'to bring', 'apporter', 'portare'],
    'trago trazes traz trazemos trazem', 'trouxe trouxeste trouxe trouxemos trouxeram'],
  ['ver', ['sehen', 'to see', 'voir', 'vedere'],
    'vejo vês vê vemos veem', 'vi viste viu vimos viram'],
].map(([infinitiv, tr, present, preterito]) => ({
  infinitiv,
  translations: { de: tr[0], en: tr[1], fr: tr[2], it: tr[3] },
  present: Object.fromEntries(present.split(' ').map((f, i) => [PERSONS[i], f])),
  preterito: Object.fromEntries(preterito.split(' ').map((f, i) => [PERSONS[i], f])),
}));

const table = JSON.parse(fs.readFileSync(FILE, 'utf8'));
const verbs = table.irregular_verbs;

// Every string the highlighter looks up: infinitives and all conjugated forms,
// lower-cased and composed, mapped to the verb indexes that own them.
function lookup() {
  const map = new Map();
  verbs.forEach((v, i) => {
    const forms = [v.infinitiv, ...Object.values(v.present), ...Object.values(v.preterito)];
    for (const f of forms) {
      const k = f.toLowerCase().normalize('NFC');
      map.set(k, [...new Set([...(map.get(k) || []), i])]);
    }
  });
  return map;
}

describe('verb table', () => {
  test('ten entries in order with exact translations and forms', () => {
    assert.deepEqual(Object.keys(table), ['irregular_verbs']);
    assert.deepEqual(verbs, EXPECTED);
  });

  test('person keys in display order and every form composed, lower case', () => {
    for (const v of verbs) {
      for (const tense of ['present', 'preterito']) {
        assert.deepEqual(Object.keys(v[tense]), PERSONS, `${v.infinitiv} ${tense}`);
        for (const f of Object.values(v[tense])) {
          assert.equal(f, f.normalize('NFC').toLowerCase(), `${v.infinitiv}: ${f}`);
        }
      }
    }
  });

  test('110 forms give 102 distinct lookup keys', () => {
    const count = verbs.reduce((n, v) =>
      n + 1 + Object.keys(v.present).length + Object.keys(v.preterito).length, 0);
    assert.equal(count, 110);
    assert.equal(lookup().size, 102);
  });

  test('ser and ir share their five preterite forms; no other form has two verbs', () => {
    const shared = [...lookup()].filter(([, owners]) => owners.length > 1);
    assert.deepEqual(Object.fromEntries(shared), {
      fui: [0, 4], foste: [0, 4], foi: [0, 4], fomos: [0, 4], foram: [0, 4],
    });
  });

  test('accent-only differences stay distinct keys', () => {
    const map = lookup();
    for (const [a, b] of [['ver', 'vê'], ['tem', 'têm'], ['pode', 'pôde']]) {
      assert.ok(map.has(a) && map.has(b), `${a} / ${b}`);
      assert.notEqual(a, b);
    }
    assert.deepEqual(map.get('ver'), [9]);
    assert.deepEqual(map.get('vê'), [9]);
    assert.ok(map.has('é') && !map.has('e'), '"é" is a form, the conjunction "e" is not');
    assert.equal(verbs[9].present.voces_eles_elas, 'veem');
    assert.ok(!map.has('vêem'), 'veem is spelled without circumflex');
  });
});
