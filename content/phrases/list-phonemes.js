#!/usr/bin/env node
'use strict';
// Prints, for every recorded card, the synthesiser's phonemes (IPA) for the
// text the recorder feeds it, so a reviewer can read the whole set at once:
//
//   key <TAB> phonemes                  (the card is fed as written)
//   key <TAB> phonemes <TAB> fed: text  (a spoken-text hint applies)
//
// Usage: list-phonemes.js [--only KEY]...   (default: every recorded key)
const { recordedKeys } = require('../lib/app-names');
const { loadHints, spokenTextOf, phonemesOfEach } = require('../lib/spoken-text');

async function main() {
  const only = [];
  const argv = process.argv.slice(2);
  for (let i = 0; i < argv.length; i++) {
    if (argv[i] === '--only') only.push(argv[++i]);
    else throw new Error('unknown argument ' + argv[i]);
  }
  const hints = loadHints();
  const keys = recordedKeys().keys.filter((k) => only.length === 0 || only.includes(k));
  const spoken = keys.map((k) => spokenTextOf(k, hints));
  const phonemes = await phonemesOfEach(spoken);
  keys.forEach((key, i) => {
    const line = [key, phonemes[i]];
    if (spoken[i] !== key) line.push('fed: ' + spoken[i]);
    console.log(line.join('\t'));
  });
}

main().catch((err) => {
  console.error('list-phonemes: ' + err.message);
  process.exit(1);
});
