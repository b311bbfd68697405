'use strict';
// What a sound looks like to an ear that knows the file: its loudness
// contour (RMS in 10 ms frames) and its audible length, and where in a
// recording of the sound server that contour turns up.
//
//   const print = soundPrint('frontend/sounds/correct.wav');
//   const found = findSound(heard, print, { after: keyTime, within: 3000 });
//   // { at: wall ms of its first audible frame, score: 0..1, seconds: audible length }
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync } = require('node:child_process');

const FRAME_S = 0.01;
// A frame is audible above this share of the sound's loudest frame (-40 dB).
const AUDIBLE = 0.01;
// A sound ends where this much silence follows.
const END_SILENCE_S = 0.4;
// Silence the shape is framed with when it is looked for.
const PAD_S = 0.1;

// Samples of a RIFF WAVE file (PCM or extensible; 16, 24 or 32 bit integer,
// or 32 bit float), mixed down to one channel.
function readWav(buf) {
  if (buf.toString('latin1', 0, 4) !== 'RIFF' || buf.toString('latin1', 8, 12) !== 'WAVE') throw new Error('not a WAVE file');
  let fmt = null;
  for (let pos = 12; pos + 8 <= buf.length;) {
    const id = buf.toString('latin1', pos, pos + 4);
    let size = buf.readUInt32LE(pos + 4);
    const body = pos + 8;
    if (id === 'fmt ') {
      let tag = buf.readUInt16LE(body);
      if (tag === 0xfffe) tag = buf.readUInt16LE(body + 24);
      fmt = { tag, channels: buf.readUInt16LE(body + 2), rate: buf.readUInt32LE(body + 4), bits: buf.readUInt16LE(body + 14) };
    } else if (id === 'data') {
      if (!fmt) throw new Error('data before fmt');
      // A stream written before its length was known says 0 or too much.
      if (size === 0 || body + size > buf.length) size = buf.length - body;
      const bytes = fmt.bits / 8;
      const frames = Math.floor(size / (bytes * fmt.channels));
      const out = new Float32Array(frames);
      for (let f = 0; f < frames; f++) {
        let sum = 0;
        for (let c = 0; c < fmt.channels; c++) {
          const at = body + (f * fmt.channels + c) * bytes;
          let v;
          if (fmt.tag === 3) v = buf.readFloatLE(at);
          else if (fmt.bits === 16) v = buf.readInt16LE(at) / 32768;
          else if (fmt.bits === 24) v = buf.readIntLE(at, 3) / 8388608;
          else if (fmt.bits === 32) v = buf.readInt32LE(at) / 2147483648;
          else throw new Error(`${fmt.bits}-bit samples`);
          sum += v;
        }
        out[f] = sum / fmt.channels;
      }
      return { samples: out, rate: fmt.rate };
    }
    pos = body + size + (size & 1);
  }
  throw new Error('no data chunk');
}

// Samples of a sound file: WAVE read here, MP3 decoded by lame.
function readSound(file) {
  if (/\.wav$/i.test(file)) return readWav(fs.readFileSync(file));
  const out = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'falavia-print-')), 'decoded.wav');
  try {
    execFileSync('lame', ['--quiet', '--decode', file, out]);
    return readWav(fs.readFileSync(out));
  } finally {
    fs.rmSync(path.dirname(out), { recursive: true, force: true });
  }
}

// Loudness per 10 ms frame.
function contour(samples, rate) {
  const size = Math.max(1, Math.round(rate * FRAME_S));
  const frames = Math.floor(samples.length / size);
  const out = new Float32Array(frames);
  for (let f = 0; f < frames; f++) {
    let e = 0;
    for (let i = f * size; i < (f + 1) * size; i++) e += samples[i] * samples[i];
    out[f] = Math.sqrt(e / size);
  }
  return out;
}

// First audible frame, and the frame after the last one before a long
// enough silence (or the end).
function audibleSpan(env, from = 0, to = env.length, floor) {
  const peak = floor === undefined ? Math.max(0, ...env.subarray(from, to)) : floor / AUDIBLE;
  const threshold = peak * AUDIBLE;
  let start = -1;
  for (let f = from; f < to; f++) if (env[f] > threshold) { start = f; break; }
  if (start < 0) return null;
  const endGap = Math.round(END_SILENCE_S / FRAME_S);
  let last = start;
  for (let f = start; f < to && f - last <= endGap; f++) if (env[f] > threshold) last = f;
  return { start, end: last + 1, threshold };
}

// The print of a shipped sound file: its contour from its first to its last
// audible frame.
function soundPrint(file) {
  const { samples, rate } = readSound(file);
  const env = contour(samples, rate);
  const span = audibleSpan(env);
  if (!span) throw new Error(`${file} is silent`);
  const shape = env.slice(span.start, span.end);
  return { file, shape, seconds: shape.length * FRAME_S, peak: Math.max(...shape) };
}

// The shape drawn out for playback at `rate` (0.75: a third longer).
function stretchShape(shape, rate) {
  if (rate === 1) return shape;
  const out = new Float32Array(Math.round(shape.length / rate));
  for (let j = 0; j < out.length; j++) {
    const x = j * rate;
    const i = Math.floor(x);
    const t = x - i;
    out[j] = (shape[i] || 0) * (1 - t) + (shape[Math.min(i + 1, shape.length - 1)] || 0) * t;
  }
  return out;
}

function correlation(a, b, offset) {
  const n = a.length;
  let sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
  for (let i = 0; i < n; i++) {
    const x = a[i];
    const y = b[offset + i] || 0;
    sa += x; sb += y; saa += x * x; sbb += y * y; sab += x * y;
  }
  const cov = sab - (sa * sb) / n;
  const va = saa - (sa * sa) / n;
  const vb = sbb - (sb * sb) / n;
  return va > 0 && vb > 0 ? cov / Math.sqrt(va * vb) : 0;
}

// Where `print` (played at `rate`) turns up in what the ear heard, starting
// from `after` (wall ms) to `within` ms later: the wall time of its first audible
// sample, how well the contour matches (Pearson, 1 = the same shape), and
// the audible length of what was heard there. Null when nothing was heard.
function findSound(heard, print, { after, within = 5000, rate = 1 } = {}) {
  const env = contour(heard.samples, heard.rate);
  const frameOfWall = (ms) => Math.floor(heard.indexAt(ms) / (heard.rate * FRAME_S));
  // A little silence on both sides: the onset and the end belong to the
  // shape, so a short, even sound is not found in the middle of another.
  const pad = Math.round(PAD_S / FRAME_S);
  const shape = new Float32Array(stretchShape(print.shape, rate).length + 2 * pad);
  shape.set(stretchShape(print.shape, rate), pad);
  const first = Math.max(0, frameOfWall(after - 200) - pad);
  const last = Math.min(env.length - shape.length, frameOfWall(after + within));
  let best = null;
  for (let f = first; f <= last; f++) {
    const score = correlation(shape, env, f);
    if (!best || score > best.score) best = { frame: f, score };
  }
  if (!best || best.score <= 0) return null;
  best.frame += pad;
  // Its audible length, by the loudness it arrived with.
  const length = shape.length - 2 * pad;
  const level = Math.max(...env.subarray(best.frame, best.frame + length));
  const span = audibleSpan(env, Math.max(0, best.frame - 5), Math.min(env.length, best.frame + Math.round(length * 1.6) + 50), level * AUDIBLE);
  if (!span) return null;
  const sample = span.start * Math.round(heard.rate * FRAME_S);
  return {
    at: heard.wallOf(sample),
    score: best.score,
    seconds: (span.end - span.start) * FRAME_S,
    expected: length * FRAME_S,
  };
}

// Whether anything audible arrived between two wall times.
function loudest(heard, from, to) {
  const a = Math.max(0, heard.indexAt(from));
  const b = Math.min(heard.samples.length, heard.indexAt(to));
  let peak = 0;
  for (let i = a; i < b; i++) peak = Math.max(peak, Math.abs(heard.samples[i]));
  return peak;
}

const FRONTEND = path.join(__dirname, '..', '..', '..', 'frontend');
const _assetPrints = new Map();

// The print of an asset of the page by its path there ('sounds/correct.wav',
// a recording's percent-encoded path), made once.
function assetPrint(asset) {
  if (!_assetPrints.has(asset)) {
    const rel = decodeURIComponent(asset).normalize('NFC');
    let file = path.join(FRONTEND, rel);
    if (!fs.existsSync(file)) {
      // Stored names may be decomposed on disk; find the one that matches.
      const dir = path.dirname(file);
      file = path.join(dir, fs.readdirSync(dir).find((f) => f.normalize('NFC') === path.basename(rel)));
    }
    _assetPrints.set(asset, soundPrint(file));
  }
  return _assetPrints.get(asset);
}

module.exports = { soundPrint, assetPrint, findSound, loudest, readSound, contour };
