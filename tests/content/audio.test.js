'use strict';
// Checks over the shipped recordings and effect sounds, parsing the bytes
// directly: which files exist (named by the app's own naming function), and
// the container and stream format of each.
const { test, describe } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');
const { loadHints, spokenTextOf } = require('../../content/lib/spoken-text');

const ROOT = path.join(__dirname, '..', '..');
const FRONTEND = path.join(ROOT, 'frontend');
const AUDIO_DIR = path.join(FRONTEND, 'data', 'audio');
const SOUNDS_DIR = path.join(FRONTEND, 'sounds');
const FIXTURES = path.join(__dirname, 'fixtures');
const RECORDED_DECKS = ['smalltalk', 'eu_pt_check', 'a1'];
const UNRECORDED_DECKS = ['test', 'compras', 'love'];

function appNaming() {
  const ctx = vm.createContext({});
  vm.runInContext(fs.readFileSync(path.join(FRONTEND, 'js/trainer/audio.js'), 'utf8'), ctx);
  return vm.runInContext('generateCleanFileName', ctx);
}

function deckKeys(id) {
  const parsed = JSON.parse(fs.readFileSync(path.join(FRONTEND, 'data/flashcards', id + '.json'), 'utf8'));
  return Object.keys(parsed.items != null ? parsed.items : parsed);
}

// ---- MP3 ------------------------------------------------------------------

const synchsafe = (b, o) => ((b[o] & 0x7f) << 21) | ((b[o + 1] & 0x7f) << 14) | ((b[o + 2] & 0x7f) << 7) | (b[o + 3] & 0x7f);

// Problems with a recording, and its duration by frame count.
function checkMp3(buf) {
  const problems = [];
  const info = { frames: 0, duration: 0, title: null, spoken: null };
  if (buf.toString('latin1', 0, 3) !== 'ID3' || buf[3] !== 4) {
    problems.push('no ID3v2.4 header');
    return { problems, ...info };
  }
  const tagEnd = 10 + synchsafe(buf, 6) + (buf[5] & 0x10 ? 10 : 0);
  // The title frame, so a file cannot carry another card's recording.
  for (let p = 10; p + 10 <= tagEnd && buf[p] !== 0;) {
    const id = buf.toString('latin1', p, p + 4);
    const size = synchsafe(buf, p + 4);
    if (id === 'TIT2' && buf[p + 10] === 3) info.title = buf.toString('utf8', p + 11, p + 10 + size).replace(/\0+$/, '');
    // The text the synthesiser was fed, which the recorder keeps beside the title.
    if (id === 'TXXX' && buf[p + 10] === 3) {
      const [desc, value] = buf.toString('utf8', p + 11, p + 10 + size).replace(/\0+$/, '').split('\0');
      if (desc === 'spoken-text') info.spoken = value;
    }
    p += 10 + size;
  }
  let pos = tagEnd;
  while (pos < buf.length) {
    if (pos + 4 > buf.length) { problems.push('stray bytes at the end'); break; }
    const h = buf.readUInt32BE(pos);
    const what = `frame ${info.frames}`;
    if ((h >>> 21) !== 0x7ff) { problems.push(`${what}: no frame sync at byte ${pos}`); break; }
    if (((h >>> 19) & 3) !== 3) problems.push(`${what}: not MPEG-1`);
    if (((h >>> 17) & 3) !== 1) problems.push(`${what}: not Layer III`);
    if (((h >>> 12) & 15) !== 9) problems.push(`${what}: not 128 kbit/s`);
    if (((h >>> 10) & 3) !== 0) problems.push(`${what}: not 44100 Hz`);
    if (((h >>> 6) & 3) !== 3) problems.push(`${what}: not mono`);
    if (problems.length) break;
    // A Xing/Info frame holds no audio and would lengthen the count.
    const side = pos + 4 + ((h >>> 16) & 1 ? 0 : 2) + 17;
    if (/^(Xing|Info)$/.test(buf.toString('latin1', side, side + 4))) problems.push(`${what}: informational frame`);
    pos += 417 + ((h >>> 9) & 1);
    info.frames++;
  }
  if (pos > buf.length) problems.push('last frame cut short');
  info.duration = (info.frames * 1152) / 44100;
  if (!(info.duration >= 0.6 && info.duration <= 3.4)) problems.push(`lasts ${info.duration.toFixed(3)} s`);
  return { problems, ...info };
}

// ---- WAV ------------------------------------------------------------------

const PCM_GUID = '0100000000001000800000aa00389b71';

function checkWav(buf, { formatTag, frames }) {
  const problems = [];
  if (buf.toString('latin1', 0, 4) !== 'RIFF' || buf.toString('latin1', 8, 12) !== 'WAVE') return ['not RIFF/WAVE'];
  if (buf.readUInt32LE(4) !== buf.length - 8) problems.push('RIFF size does not match the file');
  const chunks = {};
  for (let p = 12; p + 8 <= buf.length;) {
    const id = buf.toString('latin1', p, p + 4);
    const size = buf.readUInt32LE(p + 4);
    if (p + 8 + size > buf.length) { problems.push(`chunk ${id} runs past the end`); break; }
    chunks[id] = buf.subarray(p + 8, p + 8 + size);
    p += 8 + size + (size & 1);
  }
  const fmt = chunks['fmt '];
  const data = chunks.data;
  if (!fmt || !data) return [...problems, 'fmt or data chunk missing'];
  const tag = fmt.readUInt16LE(0);
  const channels = fmt.readUInt16LE(2);
  const rate = fmt.readUInt32LE(4);
  const blockAlign = fmt.readUInt16LE(12);
  const bits = fmt.readUInt16LE(14);
  if (tag !== formatTag) problems.push(`format tag 0x${tag.toString(16)}`);
  if (tag === 0xfffe && (fmt.length < 40 || fmt.toString('hex', 24, 40) !== PCM_GUID)) problems.push('extensible sub-format is not PCM');
  if (channels !== 2) problems.push(`${channels} channels`);
  if (rate !== 96000) problems.push(`${rate} Hz`);
  if (bits !== 24 || blockAlign !== 6) problems.push(`${bits} bits, block ${blockAlign}`);
  if (data.length / 6 !== frames) problems.push(`${data.length / 6} frames`);
  // `fact` describes the samples; metadata is anything beyond the three.
  if (!Object.keys(chunks).some((id) => !['fmt ', 'fact', 'data'].includes(id))) problems.push('no metadata chunk');
  // Loudness: no sample at or above -1 dBFS.
  if (bits === 24) {
    const limit = Math.pow(10, -1 / 20) * 0x7fffff;
    for (let i = 0; i + 3 <= data.length; i += 3) {
      if (Math.abs(data.readIntLE(i, 3)) > limit) { problems.push('peak above -1 dBFS'); break; }
    }
  }
  return problems;
}

// ---- the checks -----------------------------------------------------------

describe('phrase recordings', () => {
  const name = appNaming();
  const shipped = fs.readdirSync(AUDIO_DIR);

  test('exactly one recording per card of the recorded decks, none for the others', () => {
    const expected = new Map();
    for (const id of RECORDED_DECKS) for (const key of deckKeys(id)) expected.set(name(key) + '.mp3', key);
    assert.equal(expected.size, 270);
    assert.deepEqual([...shipped].sort(), [...expected.keys()].sort());
    for (const f of shipped) assert.equal(f, f.normalize('NFC'), 'stored in composed form');
    // Keys of the other decks find a recording only where they share the key.
    const recordedKeys = new Set(expected.values());
    for (const id of UNRECORDED_DECKS) {
      for (const key of deckKeys(id)) {
        assert.equal(shipped.includes(name(key) + '.mp3'), recordedKeys.has(key), `${id}: ${key}`);
      }
    }
  });

  test('the worked names are the files on disk', () => {
    for (const f of [
      'porquê_c163d20444.mp3', 'dinheiro_419fd1c139.mp3', 'é_longe_2bb52176d2.mp3',
      'pode_repetir__por_favor_a147e07bb9.mp3', 'como_se_diz_isto_em_português_de7428770e.mp3',
      'a_rapariga_está_a_estudar_na_b_f11d6366e5.mp3', 'a_carrinha_da_recolha_do_lixo__c7df85cb52.mp3',
      'estou_a_planear_uma_viagem_de__6b2b4aabdf.mp3', 'filho_4b9c29a9d3.mp3',
    ]) assert.ok(shipped.includes(f), f);
    assert.equal(name('filho') + '.mp3', 'filho_f8678e2125.mp3');
    assert.ok(!shipped.includes('filho_f8678e2125.mp3'), 'the love deck\'s "filho" has no recording');
  });

  test('every recording is tagged ID3v2.4 and is CBR 128 kbit/s mono 44.1 kHz MPEG-1 Layer III of 0.60-3.40 s', () => {
    const failures = [];
    for (const f of shipped) {
      const r = checkMp3(fs.readFileSync(path.join(AUDIO_DIR, f)));
      if (r.title === null) r.problems.push('no title');
      else if (name(r.title) + '.mp3' !== f) r.problems.push(`titled "${r.title}"`);
      if (r.problems.length) failures.push(`${f}: ${r.problems.join('; ')}`);
    }
    assert.deepEqual(failures, []);
  });

  // Recordings whose synthesiser input is not what the recorder's text rule
  // gives now: a spoken-text hint changed without the recordings made again.
  function staleRecordings(hints) {
    const stale = [];
    for (const f of shipped) {
      const r = checkMp3(fs.readFileSync(path.join(AUDIO_DIR, f)));
      if (r.title === null || r.spoken !== spokenTextOf(r.title, hints)) stale.push(r.title || f);
    }
    return stale;
  }

  test('every recording was made from the text the recorder feeds the synthesiser now', () => {
    const hints = loadHints();
    assert.deepEqual(staleRecordings(hints), []);
    // A hint edited afterwards shows up on exactly the cards that use it.
    hints.words.muito = 'muito';
    assert.deepEqual(staleRecordings(hints).sort(), [
      'A carrinha da recolha do lixo passa muito cedo.', 'Estou a conduzir com muito cuidado na autoestrada.',
      'Está muito calor.', 'Gosto muito de Portugal.',
    ]);
  });

  test('the checker rejects a recording made with the encoder\'s defaults', () => {
    // fixtures/audio-defaults.mp3: lame's defaults with a title (ID3v2.3 and
    // v1 tags, an Info frame, 64 kbit/s, joint stereo); audio-short.mp3: right
    // format, 0.13 s.
    const defaults = checkMp3(fs.readFileSync(path.join(FIXTURES, 'audio-defaults.mp3')));
    assert.deepEqual(defaults.problems, ['no ID3v2.4 header']);
    const patched = Buffer.from(fs.readFileSync(path.join(FIXTURES, 'audio-defaults.mp3')));
    patched[3] = 4; // pretend v2.4: the frames themselves must still fail
    assert.match(checkMp3(patched).problems.join(), /not 128 kbit\/s.*not mono/);
    const short = checkMp3(fs.readFileSync(path.join(FIXTURES, 'audio-short.mp3')));
    assert.deepEqual(short.problems, ['lasts 0.131 s']);
  });
});

describe('effect sounds', () => {
  const SOUNDS = [
    { file: 'correct.wav', formatTag: 0xfffe, frames: 57295 },
    { file: 'wrong.wav', formatTag: 1, frames: 11452 },
    { file: 'finish.wav', formatTag: 1, frames: 269120 },
  ];

  test('exactly the three sounds ship', () => {
    assert.deepEqual(fs.readdirSync(SOUNDS_DIR).sort(), SOUNDS.map((s) => s.file).sort());
  });

  for (const s of SOUNDS) {
    test(`${s.file}: 24-bit stereo 96 kHz, format tag ${s.formatTag}, ${s.frames} frames, metadata, headroom`, () => {
      assert.deepEqual(checkWav(fs.readFileSync(path.join(SOUNDS_DIR, s.file)), s), []);
    });
  }

  test('the checker rejects a converter\'s plain output', () => {
    // fixtures/audio-plain.wav: 24-bit stereo 96 kHz from sox, which writes
    // the extensible header with a `fact` chunk and no metadata, 960 frames,
    // peaking near full scale.
    const buf = fs.readFileSync(path.join(FIXTURES, 'audio-plain.wav'));
    assert.deepEqual(checkWav(buf, { formatTag: 1, frames: 57295 }),
      ['format tag 0xfffe', '960 frames', 'no metadata chunk', 'peak above -1 dBFS']);
  });
});
