'use strict';
// What the recorder feeds the synthesiser for a card: the word key itself, or,
// where espeak-ng misreads it, the hints of phrases/spoken-text.json ("keys"
// replaces a whole card, "words" a whole word wherever it occurs, case
// counting). Shared by the recorder, the phoneme listing and the content test,
// so all three see exactly the same text.
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');

const HINTS_FILE = path.join(__dirname, '..', 'phrases', 'spoken-text.json');
const VOICE = 'pt'; // European Portuguese; "pt-br" is the Brazilian voice

function loadHints(file = HINTS_FILE) {
  return JSON.parse(fs.readFileSync(file, 'utf8'));
}

function spokenTextOf(key, hints) {
  if (Object.hasOwn(hints.keys, key)) return hints.keys[key];
  let text = key;
  for (const [word, spoken] of Object.entries(hints.words)) {
    const escaped = word.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
    text = text.replace(new RegExp('(?<![\\p{L}\\p{M}])' + escaped + '(?![\\p{L}\\p{M}])', 'gu'), () => spoken);
  }
  return text;
}

// The synthesiser's phonemes (IPA) for a text, read the way the recorder
// feeds it: through a file, never the command line.
function phonemesOf(text, workDir) {
  const file = path.join(workDir, 'phonemes.txt');
  fs.writeFileSync(file, text + '\n');
  return execFileSync('espeak-ng', ['-v', VOICE, '-q', '--ipa', '-f', file], { stdio: ['ignore', 'pipe', 'pipe'] })
    .toString().trim().replace(/\s+/g, ' ');
}

module.exports = { HINTS_FILE, VOICE, loadHints, spokenTextOf, phonemesOf };
