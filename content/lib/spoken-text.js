'use strict';
// What the recorder feeds the synthesiser for a card: the word key itself, or,
// where espeak-ng misreads it, the hints of phrases/spoken-text.json ("keys"
// replaces a whole card, "words" a whole word wherever it occurs, case
// counting). Shared by the recorder, the phoneme listing and the content test,
// so all three see exactly the same text.
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFile } = require('node:child_process');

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

// The synthesiser's phonemes (IPA, one line per text) for each text, read the
// way the recorder feeds it: through a file, never the command line. A few
// synthesiser processes run at once; each one starts in a few milliseconds.
async function phonemesOfEach(texts, parallel = 4) {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'falavia-ipa-'));
  const out = new Array(texts.length);
  let next = 0;
  const one = (i) => new Promise((resolve, reject) => {
    const file = path.join(work, i + '.txt');
    fs.writeFileSync(file, texts[i] + '\n');
    execFile('espeak-ng', ['-v', VOICE, '-q', '--ipa', '-f', file], (err, stdout) => {
      if (err) reject(err.code === 'ENOENT' ? new Error('espeak-ng missing (package espeak-ng)') : err);
      else resolve(stdout.trim().replace(/\s+/g, ' '));
    });
  });
  const worker = async () => {
    while (next < texts.length) {
      const i = next++;
      out[i] = await one(i);
    }
  };
  try {
    await Promise.all(Array.from({ length: Math.min(parallel, texts.length) }, worker));
  } finally {
    fs.rmSync(work, { recursive: true, force: true });
  }
  return out;
}

module.exports = { HINTS_FILE, VOICE, loadHints, spokenTextOf, phonemesOfEach };
