'use strict';
// The app's own naming functions, loaded from the front-end script itself so
// the content tools and the app can never disagree about a recording's name.
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');

const ROOT = path.resolve(__dirname, '../..');
const AUDIO_JS = path.join(ROOT, 'frontend/js/trainer/audio.js');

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

// Word keys of the recorded decks, in deck and file order, without repeats.
// Reads the shipped deck files; `fallback` (a JSON file { deckId: [keys] }) is
// used only when a deck file is missing.
function recordedKeys({ fallback } = {}) {
  const keys = [];
  const sources = [];
  let fallbackDecks = null;
  for (const id of RECORDED_DECKS) {
    const file = path.join(ROOT, 'frontend/data/flashcards', id + '.json');
    let deckKeys;
    if (fs.existsSync(file)) {
      const parsed = JSON.parse(fs.readFileSync(file, 'utf8'));
      const items = parsed.items != null ? parsed.items : parsed;
      deckKeys = Object.keys(items);
      sources.push(path.relative(ROOT, file));
    } else if (fallback && fs.existsSync(fallback)) {
      fallbackDecks = fallbackDecks || JSON.parse(fs.readFileSync(fallback, 'utf8'));
      deckKeys = fallbackDecks[id] || [];
      sources.push(path.relative(ROOT, fallback) + ' (' + id + ')');
    } else {
      throw new Error('deck file missing: ' + path.relative(ROOT, file));
    }
    for (const k of deckKeys) if (!keys.includes(k)) keys.push(k);
  }
  return { keys, sources };
}

module.exports = { ROOT, AUDIO_JS, RECORDED_DECKS, loadAppNames, recordedKeys };
