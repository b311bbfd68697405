'use strict';
// European Portuguese pronunciation of the recordings. The table lists words
// espeak-ng misreads, with the phonemes a European speaker uses and the ones
// the synthesiser gives without a spoken-text hint. Every recorded card that
// holds such a word is put through the recorder's own text rule and the
// synthesiser; it must get the first and never the second.
//
// Phonemes are compared without stress marks (the synthesiser moves secondary
// stress around in a sentence) and padded with a blank at each end, so a blank
// in a pattern marks a word boundary. Rows where the stress itself is the
// fault keep the marks.
const { test, describe } = require('node:test');
const assert = require('node:assert/strict');
const { recordedKeys } = require('../../content/lib/app-names');
const { loadHints, spokenTextOf, phonemesOfEach } = require('../../content/lib/spoken-text');

// word (whole word, any case), European phonemes, the synthesiser's misreading
const PRONUNCIATION = [
  // stressed vowels: open/close e and o, and the [ɨ] espeak-ng puts in stressed syllables
  ['este', ' eʃtɨ ', ' ɛʃtɨ '],
  ['Elas', ' ɛlɐʃ ', ' elɐʃ '],
  ['és', ' ɛʃ ', ' ɛs '],
  ['pressa', ' pɹɛsɐ ', ' pɹɨsɐ '],
  ['Quero', ' kɛɾ', ' keɾ'],
  ['Ser', ' seɹ ', ' sɨɹ '],
  ['Ter', ' teɹ ', ' tɨɹ '],
  ['Estar', ' ɨʃtaɹ ', ' ɨʃtɐɹ '],
  ['moras', ' mɔɾɐʃ ', ' moɾɐʃ '],
  ['Gosto', ' ɡɔʃtʊ ', ' ɡoʃtʊ '],
  ['novas', ' nɔvɐʃ ', ' novɐʃ '],
  ['Homem', ' ɔmɐ̃j ', ' om'],
  ['Senhora', ' sɨɲɔɾɐ ', 'ɲoɾɐ'],
  ['Hotel', ' ɔtɛɫ ', ' utɛl '],
  ['hospital', ' ɔʃpitaɫ ', ' uʃpitɑl '],
  ['Comboio', 'kõbɔjʊ ', 'kumboɪʊ '],
  // "ou" is [o]
  ['Estou', ' ɨʃto ', ' ɨʃtuw '],
  ['Sou', ' so ', ' suw '],
  ['Vou', ' vo ', ' vuw '],
  ['Ou', ' o ', ' ow '],
  ['Roupa', ' ʁopɐ ', ' ʁowpɐ '],
  // unstressed e reduced to [ɨ] (or [i] before a stressed open vowel)
  ['está', ' ɨʃta', ' esta'],
  ['Pequeno', ' pɨken', ' peken'],
  ['Semana', ' sɨmɐ̃nɐ ', ' semɐ̃nɐ '],
  ['Segunda', ' sɨɡũŋdɐ', ' seɡũŋdɐ'],
  ['Vermelho', ' vɨɾmeʎʊ ', ' veɾəmeʎʊ '],
  ['Cerveja', ' sɨɾveʒɐ ', ' seɾəveʒɐ '],
  ['Legumes', ' lɨɡumɨʃ ', ' leɡumɨʃ '],
  ['Restauração', ' ʁɨʃtaʊɾɐsɐ̃ʊ̃ ', ' ʁeʃtaʊɾɐsɐ̃ʊ̃ '],
  ['recolha', ' ʁɨkɔʎɐ ', ' ʁekoʎɐ '],
  ['reparar', ' ʁɨpɐɾaɹ ', ' ʁepɐɾaɹ '],
  ['repetir', ' ʁɨpɨtiɹ ', ' ʁepɨtiɹ '],
  ['penhores', ' pɨɲɔɾɨʃ ', ' peɲoɾɨʃ '],
  ['telemóvel', ' tɨlɨmɔvɛɫ ', ' tɛlɛmɔvɛl '],
  ['elétrico', ' ilɛtɹikʊ ', ' elɛtɹikʊ '],
  // nasal vowels and diphthongs: -em is [ɐ̃j], "com" [kõ], "muito" [mũjtu]
  ['Quem', ' kɐ̃j ', ' kem '],
  ['bem', ' bɐ̃j ', ' beɪŋ '],
  ['em', ' ɐ̃j ', ' eɪŋ '],
  ['Cem', ' sɐ̃j ', ' seɪŋ '],
  ['Sem', ' sɐ̃j ', ' seɪŋ '],
  ['Ontem', ' õtɐ̃j ', ' oŋteɪŋ '],
  ['viagem', 'aʒɐ̃j ', 'aʒeɪŋ '],
  ['Paragem', 'aʒɐ̃j ', 'aʒeɪŋ '],
  ['Tens', ' tɐ̃j', ' teɪŋ'],
  ['Parabéns', 'bɐ̃jʃ ', 'beɪŋʃ '],
  ['com', ' kõ ', ' kom '],
  ['comprar', ' kõpɹaɹ ', ' kumpɹaɹ '],
  ['conduzir', ' kõduziɹ ', ' kuŋduziɹ '],
  ['constipado', ' kõʃtipadʊ ', ' kuŋstipadʊ '],
  ['muito', ' mũjtʊ ', ' mwiŋtʊ '],
  ['Quente', ' keɪŋtɨ ', ' kentɨ '],
  ['Quinta', ' kiŋtɐ', ' kintɐ'],
  // the velarised l of Portugal at the end of a syllable, not the vowel-like l
  // of Brazil nor a clear l
  ['Azul', 'uɫ ', 'uw '],
  ['Desculpe', 'kuɫpɨ ', 'kuwpɨ '],
  ['Mil', ' miɫ ', ' mil '],
  ['Fácil', ' fasiɫ ', ' fasil '],
  ['Difícil', 'fisiɫ ', 'fisil '],
  ['pastel', ' pɐʃtɛɫ ', ' pɐʃtɛl '],
  // the conjunction is [i], not the letter name
  ['E', ' i ', ' ɛ '],
];
// Rows where the stress is the fault: compared with the stress marks kept.
const STRESSED = [
  ['Chamar-se', ' ʃɐmˈaɹsɨ ', 'sˈɨ '],
];

const wordIn = (word) => new RegExp('(?<![\\p{L}\\p{M}])' + word + '(?![\\p{L}\\p{M}])', 'iu');
// The synthesiser writes a nasal vowel as letter plus combining tilde, the
// table may hold the composed letter: both are compared decomposed.
const plain = (ipa) => (' ' + ipa.replace(/[ˈˌ]/g, '') + ' ').normalize('NFD');
const marked = (ipa) => (' ' + ipa + ' ').normalize('NFD');

// What is wrong with the phonemes the synthesiser gives for `keys` when fed
// through `hints`: one line per card and table row that fails.
async function pronunciationFaults(keys, hints, rows = [...PRONUNCIATION, ...STRESSED]) {
  const checks = [];
  for (const key of keys) {
    for (const row of rows) if (wordIn(row[0]).test(key)) checks.push({ key, row });
  }
  const cards = [...new Set(checks.map((c) => c.key))];
  const ipa = new Map();
  (await phonemesOfEach(cards.map((k) => spokenTextOf(k, hints)))).forEach((p, i) => ipa.set(cards[i], p));
  const faults = [];
  for (const { key, row: [word, right, wrong] } of checks) {
    const said = STRESSED.some((r) => r[0] === word) ? marked(ipa.get(key)) : plain(ipa.get(key));
    if (!said.includes(right.normalize('NFD')) || said.includes(wrong.normalize('NFD'))) faults.push(`${key} (${word}): [${ipa.get(key)}]`);
  }
  return { faults, checked: checks.length };
}

describe('pronunciation of the recorded cards', () => {
  const keys = recordedKeys().keys;

  test('every recorded card with a word of the table gets the European phonemes', async () => {
    const { faults, checked } = await pronunciationFaults(keys, loadHints());
    assert.ok(checked > 60, `only ${checked} checks: the table no longer meets the cards`);
    assert.deepEqual(faults, []);
  });

  test('the table holds real misreadings: without the hints every row fails on some card', async () => {
    const { faults } = await pronunciationFaults(keys, { words: {}, keys: {} });
    const failing = new Set(faults.map((f) => f.match(/ \((.+)\): \[/)[1]));
    assert.deepEqual([...PRONUNCIATION, ...STRESSED].map((r) => r[0]).filter((w) => !failing.has(w)), []);
  });
});
