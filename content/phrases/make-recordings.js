#!/usr/bin/env node
'use strict';
// Makes the phrase recordings in frontend/data/audio/: one MP3 per word key of
// the recorded decks, named by the app's own naming rule.
//
//   espeak-ng (European Portuguese voice) -> WAV
//   sox: trim silence, normalise, 44 100 Hz mono, short fades, pad to >= 0.60 s
//   lame: MPEG-1 Layer III, CBR 128 kbit/s, mono, no tag of its own
//   mutagen (tag-mp3.py): ID3v2.4 with title, language, encoder and the text
//   the synthesiser was fed (checked against spoken-text.json by the tests)
//
// Where the synthesiser misreads a word, spoken-text.json gives what to feed it
// instead (a respelling, or its phoneme notation in [[...]]): "words" replaces
// a whole word wherever it occurs (case counts), "keys" replaces a whole card
// (lib/spoken-text.js). The title and the file name always keep the word key.
//
// A sentence too long for 3.40 s is spoken faster: the rate goes up in steps
// from the voice's normal rate until the encoded file fits.
//
// Usage: make-recordings.js [--only KEY]...   (default: every recorded key)
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { ROOT, loadAppNames, recordedKeys } = require('../lib/app-names');
const { scanFrames } = require('../lib/mp3-frames');
const { VOICE, loadHints, spokenTextOf } = require('../lib/spoken-text');

const OUT_DIR = path.join(ROOT, 'frontend/data/audio');
const NORMAL_RATE = 175; // espeak-ng's default words per minute
const RATE_STEP = 10;
const MAX_RATE = 320;
const MIN_SECONDS = 0.60;
const MAX_SECONDS = 3.40;
const LEAD_IN = 0.05; // silence before the voice, keeps the onset clean
const TAIL = 0.10; // silence after it
const PAD_TARGET = 0.62; // short words are padded to at least this much audio
const PYTHON = fs.existsSync('/usr/bin/python3') ? '/usr/bin/python3' : 'python3';

function run(cmd, args, opts = {}) {
  return execFileSync(cmd, args, { stdio: ['ignore', 'pipe', 'pipe'], ...opts }).toString();
}

function seconds(file) {
  return parseFloat(run('soxi', ['-D', file]));
}

// One attempt at a given speaking rate; returns the encoded file's duration
// as its frames count it.
function encode(key, spoken, rate, work, mp3) {
  const textFile = path.join(work, 'text.txt');
  const raw = path.join(work, 'raw.wav');
  const trimmed = path.join(work, 'trimmed.wav');
  const ready = path.join(work, 'ready.wav');
  // The text goes through a file, never the command line.
  fs.writeFileSync(textFile, spoken + '\n');
  run('espeak-ng', ['-v', VOICE, '-s', String(rate), '-f', textFile, '-w', raw]);
  run('sox', [raw, trimmed, 'silence', '1', '0.01', '0.1%', 'reverse', 'silence', '1', '0.01', '0.1%', 'reverse']);
  const voiced = seconds(trimmed);
  const extra = Math.max(0, PAD_TARGET - (voiced + LEAD_IN + TAIL)) / 2;
  run('sox', ['-R', trimmed, '-b', '16', ready,
    'norm', '-1.5', 'rate', '-v', '44100', 'channels', '1',
    'fade', 't', '0.01', '0', '0.03',
    'pad', (LEAD_IN + extra).toFixed(3), (TAIL + extra).toFixed(3)]);
  run('lame', ['--quiet', '-t', '-b', '128', '--cbr', '-m', 'm', '--resample', '44.1', ready, mp3]);
  const scan = scanFrames(fs.readFileSync(mp3));
  if (scan.problems.length) throw new Error(key + ': ' + scan.problems.join('; '));
  return { voiced, duration: scan.duration };
}

function main() {
  const only = [];
  const argv = process.argv.slice(2);
  for (let i = 0; i < argv.length; i++) {
    if (argv[i] === '--only') only.push(argv[++i]);
    else throw new Error('unknown argument ' + argv[i]);
  }
  const { generateCleanFileName } = loadAppNames();
  const { keys, sources } = recordedKeys();
  const hints = loadHints();
  for (const k of Object.keys(hints.keys)) {
    if (!keys.includes(k)) throw new Error('spoken-text.json: no recorded card "' + k + '"');
  }
  for (const w of Object.keys(hints.words)) {
    const one = { keys: {}, words: { [w]: hints.words[w] } };
    if (!keys.some((k) => spokenTextOf(k, one) !== k)) throw new Error('spoken-text.json: no recorded card says "' + w + '"');
  }
  console.log('recordings: ' + keys.length + ' word keys from ' + sources.join(', '));

  const wanted = new Map();
  for (const key of keys) {
    if (key !== key.normalize('NFC')) throw new Error('word key not in composed form: ' + key);
    const name = generateCleanFileName(key).normalize('NFC') + '.mp3';
    if (wanted.has(name)) throw new Error('two keys share the name ' + name);
    wanted.set(name, key);
  }

  fs.mkdirSync(OUT_DIR, { recursive: true });
  if (only.length === 0) {
    // Nothing but the expected recordings may stay in the folder.
    for (const f of fs.readdirSync(OUT_DIR)) {
      if (!wanted.has(f.normalize('NFC'))) {
        fs.unlinkSync(path.join(OUT_DIR, f));
        console.log('removed stale ' + f);
      }
    }
  }

  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'falavia-rec-'));
  const tags = [];
  const made = [];
  try {
    for (const [name, key] of wanted) {
      if (only.length && !only.includes(key)) continue;
      const mp3 = path.join(OUT_DIR, name);
      let rate = NORMAL_RATE;
      const spoken = spokenTextOf(key, hints);
      if (spoken !== key) console.log('  spoken as: ' + key + ' -> ' + spoken);
      let result = encode(key, spoken, rate, work, mp3);
      while (result.duration > MAX_SECONDS) {
        rate += RATE_STEP;
        if (rate > MAX_RATE) throw new Error(key + ': does not fit ' + MAX_SECONDS + ' s even at rate ' + MAX_RATE);
        result = encode(key, spoken, rate, work, mp3);
      }
      if (result.duration < MIN_SECONDS) throw new Error(key + ': only ' + result.duration.toFixed(3) + ' s');
      tags.push({ path: mp3, title: key, spoken });
      made.push({ key, name, rate, voiced: result.voiced, duration: result.duration });
    }
  } finally {
    fs.rmSync(work, { recursive: true, force: true });
  }

  // One Python process tags every file.
  execFileSync(PYTHON, [path.join(__dirname, 'tag-mp3.py')], {
    input: JSON.stringify(tags), stdio: ['pipe', 'inherit', 'inherit'],
  });

  const durations = made.map((m) => m.duration);
  const faster = made.filter((m) => m.rate !== NORMAL_RATE);
  console.log('recordings: made ' + made.length + ', ' +
    Math.min(...durations).toFixed(3) + ' s to ' + Math.max(...durations).toFixed(3) + ' s');
  for (const m of faster) console.log('  rate ' + m.rate + ': ' + m.key + ' (' + m.duration.toFixed(3) + ' s)');
  if (process.env.FALAVIA_CONTENT_REPORT) {
    fs.writeFileSync(process.env.FALAVIA_CONTENT_REPORT, JSON.stringify(made, null, 1));
  }
}

main();
