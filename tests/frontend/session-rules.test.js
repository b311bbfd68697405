'use strict';
// The session rules on their own: no page, no bridge, no clock. Each table
// row is a session value and an answer (or a saved record, or a draw) and
// the session value that must follow.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');
const { FRONTEND } = require('./harness');

const FILE = path.join(FRONTEND, 'js/trainer/session-rules.js');
const rules = vm.createContext({});
vm.runInContext(fs.readFileSync(FILE, 'utf8'), rules, { filename: FILE });
const call = (name, ...args) => JSON.parse(JSON.stringify(vm.runInContext(name, rules)(...args)));

const session = (sessionCards, history = [], ignore = [], mode = 'flash') => ({ mode, sessionCards, history, ignore });
const lists = (s) => ({ sessionCards: s.sessionCards, history: s.history, ignore: s.ignore });

test('the rules file needs no page, sound or storage', () => {
  const source = fs.readFileSync(FILE, 'utf8');
  for (const name of ['document', 'window', 'fetch', 'localStorage', 'Audio', 'playSound', 'save', 'load', 'Date']) {
    assert.doesNotMatch(source.replace(/\/\/.*$/gm, ''), new RegExp('\\b' + name + '\\b'), name);
  }
});

test('starting and resuming', () => {
  const items = { a: { next: 5 }, b: {}, c: { next: 0 }, d: { next: 1 }, e: { next: 'x' } };
  const cases = [
    // saved record, limit, expected session lists
    ['a new session takes the first cards by due time, stable', null, 3,
      { sessionCards: ['b', 'c', 'e'], history: [], ignore: [] }],
    ['a limit above the deck size takes the deck', undefined, 10,
      { sessionCards: ['b', 'c', 'e', 'd', 'a'], history: [], ignore: [] }],
    ['a record resumes as stored, less cards the deck lost', { cardIds: ['a', 'gone', 'd'], history: ['gone', 'a'], ignore: ['d'] }, 3,
      { sessionCards: ['a', 'd'], history: ['gone', 'a'], ignore: ['d'] }],
    ['a record without history or ignore resumes with empty ones', { cardIds: ['d'] }, 3,
      { sessionCards: ['d'], history: [], ignore: [] }],
    ['a record with none of the deck\'s cards counts as absent', { cardIds: ['gone', 7], history: ['gone'] }, 2,
      { sessionCards: ['b', 'c'], history: [], ignore: [] }],
    ['a record without cardIds counts as absent', { history: ['a'] }, 1,
      { sessionCards: ['b'], history: [], ignore: [] }],
  ];
  for (const [name, saved, limit, expected] of cases) {
    const built = call('buildSession', items, limit, 'flash', saved);
    assert.deepEqual(lists(built), expected, name);
    assert.deepEqual(built.wordKeys, ['b', 'c', 'e', 'd', 'a'], name);
  }
});

test('answering: flash and writing mode', () => {
  const cases = [
    // rule, session before, word, right?, session after
    ['answerFlash', session(['a', 'b'], [], ['a', 'a']), 'a', true, session(['a', 'b'], ['a'], [])],
    ['answerFlash', session(['a', 'b'], ['a']), 'a', true, session(['a', 'b'], ['a'], [])],
    ['answerFlash', session(['a', 'b'], [], ['x']), 'a', false, session(['a', 'b'], [], ['x', 'a'])],
    ['answerFlash', session(['a'], [], ['a']), 'a', false, session(['a'], [], ['a', 'a'])],
    ['answerFlash', session(['a', 'b', 'c', 'd'], [], ['a', 'b', 'c']), 'd', false, session(['a', 'b', 'c', 'd'], [], ['b', 'c', 'd'])],
    ['answerFlash', session(['a', 'b'], ['a', 'b']), 'a', false, session(['a', 'b'], ['b'], ['a'])],
    ['answerWrite', session(['a', 'b'], [], ['a'], 'write'), 'a', true, session(['a', 'b'], ['a'], [], 'write')],
    ['answerWrite', session(['a', 'b', 'c'], ['c'], ['b'], 'write'), 'a', false, session(['b', 'c', 'a'], ['c'], ['b'], 'write')],
    ['removeSessionCard', session(['a', 'b'], ['a']), 'a', null, session(['b'], ['a'])],
  ];
  for (const [rule, before, word, correct, after] of cases) {
    const frozen = JSON.stringify(before);
    assert.deepEqual(call(rule, before, word, correct), after, `${rule} ${frozen} ${word} ${correct}`);
    assert.equal(JSON.stringify(before), frozen, 'the given session is left as it was');
  }
});

test('picking the next card and finishing', () => {
  const draws = [0, 0.34, 0.67, 0.99];
  const cases = [
    // session, every card a draw can give (null: finished)
    [session(['a', 'b', 'c', 'd'], ['a'], ['b', 'c']), ['d']],
    [session(['a', 'b', 'c'], [], ['c', 'b', 'a']), ['a']],
    [session(['a', 'b', 'c']), ['a', 'b', 'c']],
    [session(['a', 'b', 'c'], ['b'], ['a', 'c'], 'write'), ['a', 'c']],
    [session(['a'], ['a']), [null]],
    [session([]), [null]],
  ];
  for (const [s, expected] of cases) {
    const picks = draws.map((r) => call('chooseNextCard', s, () => r));
    assert.deepEqual([...new Set(picks)].sort(), expected, JSON.stringify(s));
    assert.equal(call('isSessionFinished', s), expected[0] === null);
  }
});

test('the card on screen: shown front up, then turned', () => {
  const before = { ...session(['a', 'b'], ['b'], ['a']), currentWord: 'b', isFlipped: true };
  const shown = call('cardShown', before, 'a');
  assert.deepEqual(shown, { ...session(['a', 'b'], ['b'], ['a']), currentWord: 'a', isFlipped: false });
  assert.deepEqual(call('cardTurned', shown), { ...shown, isFlipped: true });
  assert.equal(before.isFlipped, true, 'the given session is left as it was');
});

test('progress and the stored record', () => {
  assert.deepEqual(call('sessionProgress', session(['a', 'b', 'c', 'd'], ['a', 'gone'])), { done: 1, total: 4, percent: 25 });
  assert.deepEqual(call('sessionProgress', session([], ['a'])), { done: 0, total: 0, percent: 0 });
  assert.deepEqual(call('sessionRecordOf', session(['a', 'b'], ['a'], ['b'])), { cardIds: ['a', 'b'], history: ['a'], ignore: ['b'] });
});
