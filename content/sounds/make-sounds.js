#!/usr/bin/env node
'use strict';
// Makes the three effect sounds in frontend/sounds/ by additive synthesis and
// writes their RIFF WAVE files byte by byte: the frame counts and the format
// tags (extensible for "correct", plain PCM for the others) are fixed, which a
// general-purpose converter does not let us choose exactly.
//
// All three: 24-bit, 2 channels, 96 000 Hz, a LIST/INFO chunk (INAM, ISFT)
// between `fmt ` and `data`, faded in and out, peaks well below full scale.
// The buzz is dense, so it peaks lower to sound about as loud as the chimes. Nothing is
// random, so the files come out the same on every run.
const fs = require('node:fs');
const path = require('node:path');

const ROOT = path.resolve(__dirname, '../..');
const OUT_DIR = path.join(ROOT, 'frontend/sounds');
const RATE = 96000;
const CHANNELS = 2;
const BITS = 24;
const SOFTWARE = 'Falavia content tools';
const TAU = 2 * Math.PI;

// ---- building blocks ------------------------------------------------------

function stereoBuffer(frames) {
  return [new Float64Array(frames), new Float64Array(frames)];
}

// Constant-power pan: -1 left, 0 centre, 1 right.
function panGains(pan) {
  const a = ((pan + 1) / 2) * (Math.PI / 2);
  return [Math.cos(a), Math.sin(a)];
}

// A struck, bell-like tone: a few partials, the higher ones dying faster.
function addBell(buf, { start, freq, gain, decay, pan }) {
  const partials = [[1, 1], [2, 0.32], [3, 0.11], [4.2, 0.04]];
  const [gl, gr] = panGains(pan);
  const s0 = Math.round(start * RATE);
  const attack = 0.004 * RATE;
  for (let i = s0; i < buf[0].length; i++) {
    const t = (i - s0) / RATE;
    const a = i - s0 < attack ? Math.sin(((i - s0) / attack) * (Math.PI / 2)) : 1;
    let v = 0;
    for (const [ratio, amp] of partials) {
      v += amp * Math.exp((-t * ratio) / decay) * Math.sin(TAU * freq * ratio * t);
    }
    v *= gain * a;
    buf[0][i] += v * gl;
    buf[1][i] += v * gr;
  }
}

// A held, brass-like tone with a gentle vibrato; `length` includes its release.
function addHorn(buf, { start, length, freq, gain, pan, release = 0.05, vibrato = 0 }) {
  const harmonics = [1, 0.5, 0.3, 0.16, 0.08, 0.04];
  const [gl, gr] = panGains(pan);
  const s0 = Math.round(start * RATE);
  const n = Math.round(length * RATE);
  let phase = 0;
  for (let k = 0; k < n && s0 + k < buf[0].length; k++) {
    const t = k / RATE;
    const attack = Math.min(1, t / 0.018);
    const swell = 0.75 + 0.25 * Math.exp(-t / 0.08); // a little bite at the start
    const rel = Math.min(1, (length - t) / release);
    const env = Math.sin(attack * Math.PI / 2) * swell * Math.max(0, rel);
    const vib = vibrato ? 1 + vibrato * Math.min(1, t / 0.4) * Math.sin(TAU * 5.2 * t) : 1;
    phase += (TAU * freq * vib) / RATE;
    let v = 0;
    harmonics.forEach((amp, h) => { v += amp * Math.sin((h + 1) * phase); });
    v *= gain * env;
    buf[0][s0 + k] += v * gl;
    buf[1][s0 + k] += v * gr;
  }
}

// A soft, low buzz: a few harmonics falling off steeply, two slightly detuned
// voices, the pitch sinking a little.
function addBuzz(buf, { from, to, gain }) {
  const frames = buf[0].length;
  const voices = [{ detune: 1, pan: -0.3 }, { detune: 1.013, pan: 0.3 }];
  for (const { detune, pan } of voices) {
    const [gl, gr] = panGains(pan);
    let phase = 0;
    for (let i = 0; i < frames; i++) {
      const x = i / frames;
      const f = (from + (to - from) * x) * detune;
      phase += (TAU * f) / RATE;
      let v = 0;
      for (let h = 1; h <= 7; h++) v += Math.sin(h * phase) / Math.pow(h, 1.7);
      v *= gain;
      buf[0][i] += v * gl;
      buf[1][i] += v * gr;
    }
  }
}

// A small room: parallel feedback combs per channel with different delays.
function addRoom(buf, { mix, feedback }) {
  const delays = [[0.0297, 0.0371, 0.0411], [0.0313, 0.0353, 0.0437]];
  for (let c = 0; c < 2; c++) {
    const dry = Float64Array.from(buf[c]);
    const wet = new Float64Array(dry.length);
    for (const d of delays[c]) {
      const n = Math.round(d * RATE);
      const line = new Float64Array(dry.length);
      for (let i = 0; i < dry.length; i++) {
        line[i] = (i >= n ? dry[i - n] + feedback * line[i - n] : 0);
      }
      for (let i = 0; i < dry.length; i++) wet[i] += line[i] / delays[c].length;
    }
    for (let i = 0; i < dry.length; i++) buf[c][i] = dry[i] + mix * wet[i];
  }
}

// Raised-cosine fade in and out, so neither end clicks.
function fadeEnds(buf, fadeIn, fadeOut) {
  const frames = buf[0].length;
  const nIn = Math.round(fadeIn * RATE);
  const nOut = Math.round(fadeOut * RATE);
  for (let i = 0; i < frames; i++) {
    let g = 1;
    if (i < nIn) g *= 0.5 - 0.5 * Math.cos((Math.PI * i) / nIn);
    const fromEnd = frames - 1 - i;
    if (fromEnd < nOut) g *= 0.5 - 0.5 * Math.cos((Math.PI * fromEnd) / nOut);
    buf[0][i] *= g;
    buf[1][i] *= g;
  }
}

function normalise(buf, peakDb) {
  let peak = 0;
  for (const ch of buf) for (const v of ch) peak = Math.max(peak, Math.abs(v));
  const scale = Math.pow(10, peakDb / 20) / peak;
  for (const ch of buf) for (let i = 0; i < ch.length; i++) ch[i] *= scale;
}

// ---- the three sounds -----------------------------------------------------

function correct() {
  const buf = stereoBuffer(57295); // 0.597 s
  addBell(buf, { start: 0.0, freq: 880.0, gain: 0.8, decay: 0.16, pan: -0.25 }); // A5
  addBell(buf, { start: 0.085, freq: 1318.5, gain: 0.9, decay: 0.22, pan: 0.25 }); // E6
  addBell(buf, { start: 0.085, freq: 659.25, gain: 0.25, decay: 0.3, pan: 0 }); // E5 underneath
  fadeEnds(buf, 0.002, 0.12);
  return buf;
}

function wrong() {
  const buf = stereoBuffer(11452); // 0.119 s
  addBuzz(buf, { from: 175, to: 147, gain: 0.5 }); // F3 sinking to D3
  fadeEnds(buf, 0.008, 0.045);
  return buf;
}

function finish() {
  const buf = stereoBuffer(269120); // 2.803 s
  const C5 = 523.25, E5 = 659.26, G5 = 783.99, C6 = 1046.5;
  // Three quick pick-up notes, then the top note held over the chord.
  addHorn(buf, { start: 0.0, length: 0.13, freq: C5, gain: 0.55, pan: -0.2 });
  addHorn(buf, { start: 0.14, length: 0.13, freq: E5, gain: 0.55, pan: 0 });
  addHorn(buf, { start: 0.28, length: 0.13, freq: G5, gain: 0.55, pan: 0.2 });
  addHorn(buf, { start: 0.42, length: 1.95, freq: C6, gain: 0.6, pan: 0, release: 0.9, vibrato: 0.003 });
  addHorn(buf, { start: 0.42, length: 1.95, freq: G5, gain: 0.25, pan: 0.35, release: 0.9 });
  addHorn(buf, { start: 0.42, length: 1.95, freq: E5, gain: 0.25, pan: -0.35, release: 0.9 });
  addHorn(buf, { start: 0.42, length: 1.95, freq: C5 / 2, gain: 0.3, pan: 0, release: 0.9 });
  addRoom(buf, { mix: 0.35, feedback: 0.55 });
  fadeEnds(buf, 0.003, 0.35);
  return buf;
}

// ---- RIFF WAVE writer -----------------------------------------------------

function chunk(id, body) {
  const head = Buffer.alloc(8);
  head.write(id, 0, 'latin1');
  head.writeUInt32LE(body.length, 4);
  return Buffer.concat([head, body, body.length % 2 ? Buffer.alloc(1) : Buffer.alloc(0)]);
}

function fmtChunk(extensible) {
  const blockAlign = (CHANNELS * BITS) / 8;
  const b = Buffer.alloc(extensible ? 40 : 16);
  b.writeUInt16LE(extensible ? 0xfffe : 1, 0);
  b.writeUInt16LE(CHANNELS, 2);
  b.writeUInt32LE(RATE, 4);
  b.writeUInt32LE(RATE * blockAlign, 8);
  b.writeUInt16LE(blockAlign, 12);
  b.writeUInt16LE(BITS, 14);
  if (extensible) {
    b.writeUInt16LE(22, 16); // size of the extension
    b.writeUInt16LE(BITS, 18); // valid bits per sample
    b.writeUInt32LE(0x3, 20); // front left, front right
    // Sub-format: integer PCM, {00000001-0000-0010-8000-00AA00389B71}
    Buffer.from('0100000000001000800000aa00389b71', 'hex').copy(b, 24);
  }
  return chunk('fmt ', b);
}

function infoChunk(title) {
  const sub = (id, text) => chunk(id, Buffer.from(text + '\0', 'latin1'));
  return chunk('LIST', Buffer.concat([Buffer.from('INFO', 'latin1'), sub('INAM', title), sub('ISFT', SOFTWARE)]));
}

function dataChunk(buf) {
  const frames = buf[0].length;
  const max = 0x7fffff;
  const out = Buffer.alloc(frames * CHANNELS * 3);
  let p = 0;
  for (let i = 0; i < frames; i++) {
    for (let c = 0; c < CHANNELS; c++) {
      const v = Math.max(-max, Math.min(max, Math.round(buf[c][i] * max)));
      out.writeIntLE(v, p, 3);
      p += 3;
    }
  }
  return chunk('data', out);
}

function wave(buf, { extensible, title }) {
  const body = Buffer.concat([Buffer.from('WAVE', 'latin1'), fmtChunk(extensible), infoChunk(title), dataChunk(buf)]);
  return chunk('RIFF', body);
}

const SOUNDS = [
  { file: 'correct.wav', make: correct, extensible: true, peakDb: -1.5, title: 'Correct answer' },
  { file: 'wrong.wav', make: wrong, extensible: false, peakDb: -8, title: 'Wrong answer' },
  { file: 'finish.wav', make: finish, extensible: false, peakDb: -1.5, title: 'Session finished' },
];

function main() {
  fs.mkdirSync(OUT_DIR, { recursive: true });
  for (const s of SOUNDS) {
    const buf = s.make();
    normalise(buf, s.peakDb);
    fs.writeFileSync(path.join(OUT_DIR, s.file), wave(buf, s));
    console.log('sounds: ' + s.file + ', ' + buf[0].length + ' frames');
  }
}

main();
