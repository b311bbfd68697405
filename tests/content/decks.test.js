'use strict';
// Checks over the shipped deck index and deck files. The word keys are card
// identities (progress, recordings, the personal list), so they are compared
// character for character against the fixture.
const { test, describe } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');

const DIR = path.join(__dirname, '..', '..', 'frontend', 'data', 'flashcards');
const EXPECTED_KEYS = require('./fixtures/deck-keys.json');
const LANGS = ['de', 'en', 'fr', 'it'];

const DECKS = [
  { id: 'smalltalk', indexTitle: 'Smalltalk Phrasen', sort: 1, count: 50, infoItems: 0,
    titles: ['Smalltalk Phrasen', 'Small talk Phrases', 'Phrases de conversation', 'Frasi da conversazione'] },
  { id: 'eu_pt_check', indexTitle: 'Eu/PT Test', sort: 1, count: 20, infoItems: 0,
    titles: ['Eu/PT Test', 'EU/PT Check', 'EU/PT Test', 'EU/PT Testi'] },
  { id: 'a1', indexTitle: 'A1 Wortschatz (Erweitert)', sort: 3, count: 200, infoItems: 0,
    titles: ['A1 Wortschatz (Erweitert)', 'A1 Vocabulary (Extended)', 'Vocabulaire A1 (Étendu)', 'Vocabolario A1 (Esteso)'] },
  { id: 'test', indexTitle: 'test', sort: 4, count: 2, infoItems: 0,
    titles: ['Test', 'Test', 'Test', 'Test'] },
  { id: 'compras', indexTitle: 'Einkaufen / Compras', sort: 5, count: 51, infoItems: 4,
    titles: ['Einkaufen in Portugal', 'Shopping in Portugal', 'Faire les courses au Portugal', 'Fare la spesa in Portogallo'] },
  { id: 'love', indexTitle: 'Liebe & Beziehungen', sort: 7, count: 58, infoItems: 5,
    titles: ['Liebe & Beziehungen', 'Love & Relationships', 'Amour & Relations', 'Amore & Relazioni'] },
  { id: 'user_custom', indexTitle: 'My Words', sort: -1, count: 0, infoItems: 0,
    titles: ['Meine Wörter', 'My Words', 'Mes Mots', 'Le Mie Parole'] },
];

const SHARED_KEYS = ['A conta, por favor.', 'Posso pagar com cartão?', 'Só tenho dinheiro.'];
const DELAYED_CARD = { deck: 'eu_pt_check', key: 'Vou apanhar o comboio na Gare do Oriente.', next: 1780422357 };

// Read lazily so that one missing deck fails its own checks, not the whole file.
function readDeck(id) {
  return JSON.parse(fs.readFileSync(path.join(DIR, id + '.json'), 'utf8'));
}
function loadAll() {
  const out = {};
  for (const d of DECKS) out[d.id] = readDeck(d.id);
  return out;
}

describe('deck index', () => {
  const index = JSON.parse(fs.readFileSync(path.join(DIR, 'index.json'), 'utf8'));

  test('lists the seven decks in order with their fallback titles', () => {
    assert.deepEqual(Object.keys(index), ['decks']);
    assert.deepEqual(index.decks, DECKS.map(d => ({ file: d.id + '.json', title: d.indexTitle })));
  });

  for (const entry of index.decks) {
    test(`${entry.file} exists and is a full-form deck`, () => {
      const deck = JSON.parse(fs.readFileSync(path.join(DIR, entry.file), 'utf8'));
      assert.equal(typeof deck._metadata, 'object');
      assert.ok(deck.items && typeof deck.items === 'object' && !Array.isArray(deck.items),
        'a file with _metadata must carry items, or the metadata is read as cards');
      assert.deepEqual(Object.keys(deck).sort(), ['_metadata', 'items']);
    });
  }
});

describe('deck metadata', () => {
  for (const d of DECKS) {
    test(`${d.id}: titles, sort and carried fields`, () => {
      const meta = readDeck(d.id)._metadata;
      assert.deepEqual(meta.titles, Object.fromEntries(LANGS.map((l, i) => [l, d.titles[i]])));
      assert.equal(meta.sort, d.sort);
      assert.deepEqual(meta.languages, LANGS);
      if (d.id !== 'user_custom') {
        assert.match(meta.last_opened, /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}Z$/);
        assert.ok(!Number.isNaN(Date.parse(meta.last_opened)));
      }
      if (meta.stats !== undefined && Object.keys(meta.stats).length > 0) {
        assert.deepEqual(Object.keys(meta.stats).sort(), ['learned_count', 'total_levels_sum', 'total_phrases']);
        for (const v of Object.values(meta.stats)) assert.ok(Number.isInteger(v));
      }
      if (d.infoItems === 0) assert.equal(meta.info, undefined, 'this deck has no info text');
    });
  }
});

describe('deck items', () => {
  test('item counts per deck, 381 in all with 378 distinct keys', () => {
    const all = loadAll();
    const counts = Object.fromEntries(DECKS.map(d => [d.id, Object.keys(all[d.id].items).length]));
    assert.deepEqual(counts, Object.fromEntries(DECKS.map(d => [d.id, d.count])));
    const keys = DECKS.flatMap(d => Object.keys(all[d.id].items));
    assert.equal(keys.length, 381);
    assert.equal(new Set(keys).size, 378);
  });

  test('exactly three keys are shared, each by smalltalk and compras', () => {
    const all = loadAll();
    const owners = new Map();
    for (const d of DECKS) {
      for (const k of Object.keys(all[d.id].items)) owners.set(k, [...(owners.get(k) || []), d.id]);
    }
    const shared = [...owners].filter(([, ids]) => ids.length > 1);
    assert.deepEqual(Object.fromEntries(shared),
      Object.fromEntries(SHARED_KEYS.map(k => [k, ['smalltalk', 'compras']])));
  });

  for (const d of DECKS) {
    test(`${d.id}: word keys in file order`, () => {
      assert.deepEqual(Object.keys(readDeck(d.id).items), EXPECTED_KEYS[d.id]);
    });
  }

  test('the fixture itself is composed (NFC) and matches the counts', () => {
    for (const d of DECKS) {
      assert.equal(EXPECTED_KEYS[d.id].length, d.count, d.id);
      for (const k of EXPECTED_KEYS[d.id]) assert.equal(k.normalize('NFC'), k, k);
    }
  });

  for (const d of DECKS) {
    test(`${d.id}: every item has four translations and a starting state`, () => {
      for (const [key, item] of Object.entries(readDeck(d.id).items)) {
        assert.equal(key.normalize('NFC'), key, `key not composed: ${key}`);
        assert.equal(key.trim(), key, `key with outer space: ${JSON.stringify(key)}`);
        assert.deepEqual(Object.keys(item).sort(), ['de', 'en', 'fr', 'it', 'lvl', 'next'], key);
        for (const l of LANGS) {
          const t = item[l];
          assert.equal(typeof t, 'string', `${key} ${l}`);
          assert.ok(t.trim().length > 0, `${key}: empty ${l}`);
          assert.equal(t.trim(), t, `${key} ${l} has outer space`);
          assert.equal(t.normalize('NFC'), t, `${key} ${l} not composed`);
        }
        assert.equal(item.lvl, 0, key);
        assert.ok(Number.isInteger(item.next) && item.next >= 0, key);
      }
    });
  }

  test('exactly one card starts with a due time in the future', () => {
    const all = loadAll();
    const delayed = [];
    for (const d of DECKS) {
      for (const [k, item] of Object.entries(all[d.id].items)) {
        if (item.next !== 0) delayed.push([d.id, k, item.next]);
      }
    }
    assert.deepEqual(delayed, [[DELAYED_CARD.deck, DELAYED_CARD.key, DELAYED_CARD.next]]);
    assert.equal(new Date(DELAYED_CARD.next * 1000).toISOString(), '2026-06-02T17:45:57.000Z');
  });

  // Rows whose wording is fixed: deck, key, language, text.
  const FIXED_ROWS = [
    ['a1', 'Obrigado', 'de', 'Danke (männlich)'],
    ['a1', 'Obrigado', 'en', 'Thank you (male speaker)'],
    ['a1', 'Ser', 'de', 'Sein (dauerhaft)'],
    ['a1', 'Ser', 'en', 'To be (permanent)'],
    ['a1', 'E', 'de', 'Und'],
    ['a1', 'E', 'en', 'And'],
    ['test', 'ser', 'de', 'Guten Morgen'],
    ['test', 'sou', 'de', 'Guten Nachmittag'],
    ['smalltalk', 'Como está?', 'de', 'Wie geht es Ihnen?'],
    ['smalltalk', 'Como está?', 'en', 'How are you? (formal)'],
  ];
  for (const id of [...new Set(FIXED_ROWS.map(r => r[0]))]) {
    test(`${id}: quoted rows carry their fixed translations`, () => {
      const items = readDeck(id).items;
      for (const [, key, lang, text] of FIXED_ROWS.filter(r => r[0] === id)) {
        assert.equal(items[key][lang], text, `${key} ${lang}`);
      }
    });
  }

  // The writing exercise shows one translation and accepts one Portuguese
  // text, so inside a deck a card's whole translation must not also be
  // another card's translation or one of its " / " alternatives.
  function ambiguousPrompts(items) {
    const found = [];
    const entries = Object.entries(items);
    for (const l of LANGS) {
      for (const [key, item] of entries) {
        const prompt = item[l].toLowerCase();
        for (const [other, o] of entries) {
          if (other !== key && o[l].toLowerCase().split(' / ').includes(prompt)) found.push(`${l} "${item[l]}": ${key} / ${other}`);
        }
      }
    }
    return found;
  }

  test('no translation inside a deck also fits another card of it', () => {
    const all = loadAll();
    assert.deepEqual(DECKS.flatMap(d => ambiguousPrompts(all[d.id].items)), []);
    const t = (de) => ({ de, en: de, fr: de, it: de });
    assert.deepEqual(ambiguousPrompts({ Comida: t('Essen / Nahrung'), Comer: t('Essen') }).slice(0, 1),
      ['de "Essen": Comer / Comida']);
    assert.deepEqual(ambiguousPrompts({ Comida: t('Essen (Speise)'), Comer: t('Essen (Verb)') }), []);
  });

  test('the personal list shell holds no cards', () => {
    assert.deepEqual(readDeck('user_custom').items, {});
  });
});

// The info text is markup: an introduction paragraph, a bold line announcing the
// categories, then one list item per category: bold name, en dash, examples.
function infoShape(html) {
  const lists = html.match(/<ul\b[^>]*>[\s\S]*?<\/ul>/g) || [];
  assert.equal(lists.length, 1, 'one list');
  const before = html.slice(0, html.indexOf(lists[0]));
  const paragraphs = [...before.matchAll(/<p\b[^>]*>([\s\S]*?)<\/p>/g)]
    .map(m => m[1].replace(/<[^>]+>/g, '').trim());
  assert.ok(paragraphs.some(text => text.length > 20), 'an introduction paragraph before the list');
  assert.match(before, /<(strong|b)\b[^>]*>[^<]*\S[^<]*<\/\1>/, 'a bold line before the list');
  const items = [...lists[0].matchAll(/<li\b[^>]*>([\s\S]*?)<\/li>/g)].map(m => m[1]);
  for (const li of items) {
    assert.match(li, /^\s*<(strong|b)\b[^>]*>[^<]*\S[^<]*<\/\1>\s*–\s*\S/, `list item: ${li}`);
  }
  return items.length;
}

describe('info texts', () => {
  for (const d of DECKS.filter(x => x.infoItems > 0)) {
    test(`${d.id}: one text per language with ${d.infoItems} categories`, () => {
      const info = readDeck(d.id)._metadata.info;
      assert.equal(typeof info, 'object');
      assert.deepEqual(Object.keys(info).sort(), LANGS);
      for (const l of LANGS) {
        assert.equal(typeof info[l], 'string', l);
        assert.equal(infoShape(info[l]), d.infoItems, l);
      }
      assert.equal(new Set(LANGS.map(l => info[l])).size, 4, 'each language has its own text');
    });
  }

  test('the shape check rejects a list item without an en dash', () => {
    const bad = '<p>Some words for the shops you will visit.</p><p><strong>Categories:</strong></p>' +
      '<ul><li><strong>Food</strong> - bread</li></ul>';
    assert.throws(() => infoShape(bad));
    assert.equal(infoShape(bad.replace(' - ', ' – ')), 1);
  });
});
