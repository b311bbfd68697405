#!/usr/bin/env node
'use strict';
// Prints, for every recorded card, the synthesiser's phonemes (IPA) for the
// text the recorder feeds it, so a reviewer can read the whole set at once:
//
//   key <TAB> phonemes                  (the card is fed as written)
//   key <TAB> phonemes <TAB> fed: text  (a spoken-text hint applies)
//
// Usage: list-phonemes.js [--only KEY]...   (default: every recorded key)
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { recordedKeys } = require('../lib/app-names');
const { loadHints, spokenTextOf, phonemesOf } = require('../lib/spoken-text');

function main() {
  const only = [];
  const argv = process.argv.slice(2);
  for (let i = 0; i < argv.length; i++) {
    if (argv[i] === '--only') only.push(argv[++i]);
    else throw new Error('unknown argument ' + argv[i]);
  }
  const hints = loadHints();
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'falavia-ipa-'));
  try {
    for (const key of recordedKeys().keys) {
      if (only.length && !only.includes(key)) continue;
      const spoken = spokenTextOf(key, hints);
      const line = [key, phonemesOf(spoken, work)];
      if (spoken !== key) line.push('fed: ' + spoken);
      console.log(line.join('\t'));
    }
  } finally {
    fs.rmSync(work, { recursive: true, force: true });
  }
}

main();
