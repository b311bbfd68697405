'use strict';
// The app's own naming functions and deck-file rule, loaded from the
// front-end scripts themselves so the content tools and the app can never
// disagree about a recording's name or a deck's cards.
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');

const ROOT = path.resolve(__dirname, '../..');
const AUDIO_JS = path.join(ROOT, 'frontend/js/trainer/audio.js');
// The deck-file rule needs the storage module's object test.
const DECK_JS = ['frontend/js/storage.js', 'frontend/js/deck-data.js'].map((f) => path.join(ROOT, f));

function loadAppNames() {
  const context = vm.createContext({});
  vm.runInContext(fs.readFileSync(AUDIO_JS, 'utf8'), context, { filename: AUDIO_JS });
  return {
    generateCleanFileName: vm.runInContext('generateCleanFileName', context),
    md5: vm.runInContext('md5', context),
  };
}

// The decks whose every card has a recording.
const RECORDED_DECKS = ['smalltalk', 'eu_pt_check', 'a1'];

// The front end's reading of a parsed deck file: { items, metadata }.
function loadDeckParts() {
  const context = vm.createContext({});
  for (const file of DECK_JS) vm.runInContext(fs.readFileSync(file, 'utf8'), context, { filename: file });
  return vm.runInContext('deckParts', context);
}

// Word keys of the recorded decks, in deck and file order, without repeats,
// read from the shipped deck files with the readers' rule for items.
function recordedKeys() {
  const deckParts = loadDeckParts();
  const keys = [];
  const sources = [];
  for (const id of RECORDED_DECKS) {
    const file = path.join(ROOT, 'frontend/data/flashcards', id + '.json');
    const parsed = JSON.parse(fs.readFileSync(file, 'utf8'));
    const { items } = deckParts(parsed, id);
    for (const k of Object.keys(items)) if (!keys.includes(k)) keys.push(k);
    sources.push(path.relative(ROOT, file));
  }
  return { keys, sources };
}

module.exports = { ROOT, AUDIO_JS, RECORDED_DECKS, loadAppNames, recordedKeys };
