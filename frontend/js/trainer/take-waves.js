'use strict';
// The card's recording and the learner's take drawn one above the other on
// one time scale, each from its first sound to its last (the silence before
// and after is cut, so both start at the left edge together). The colours are the theme's
// (--color-wave-model, --color-wave-take, --color-divider), so both themes
// and high contrast draw it; it is drawn again when the theme changes and at
// the canvas's size in device pixels whenever that changes (window size, zoom).
//
// Owns: the traces of the canvas on screen (kept on the canvas element).
// Uses: nothing.

const WAVE_FRAME_S = 0.01;
// A frame counts as sound from this share of the loudest frame's level on
// (-20 dB): breath and room noise before the first word stay below it.
const WAVE_SOUND_SHARE = 0.1;

// Where the sound in samples is: from the first sample of its first frame
// that is sound to the end of its last one. Silence throughout: the whole.
function soundSpan(samples, sampleRate) {
  const size = Math.max(1, Math.round(sampleRate * WAVE_FRAME_S));
  const frames = Math.floor(samples.length / size);
  const levels = new Float32Array(frames);
  let loudest = 0;
  for (let f = 0; f < frames; f++) {
    let sum = 0;
    for (let i = f * size; i < (f + 1) * size; i++) sum += samples[i] * samples[i];
    levels[f] = Math.sqrt(sum / size);
    if (levels[f] > loudest) loudest = levels[f];
  }
  if (loudest === 0) return { start: 0, end: samples.length };
  let first = 0;
  while (levels[first] < loudest * WAVE_SOUND_SHARE) first++;
  let last = frames - 1;
  while (levels[last] < loudest * WAVE_SOUND_SHARE) last--;
  return { start: first * size, end: (last + 1) * size };
}

// The trace of samples from `start` on: per column, the loudest sample
// within it, relative to the loudest of the whole trace (0..1), with
// `secondsPerColumn` of sound in each column; columns past the end are 0.
function waveColumns(samples, sampleRate, start, columns, secondsPerColumn) {
  const out = new Float32Array(columns);
  const per = sampleRate * secondsPerColumn;
  let loudest = 0;
  for (let c = 0; c < columns; c++) {
    const from = start + Math.floor(c * per);
    const to = Math.min(samples.length, start + Math.floor((c + 1) * per));
    let peak = 0;
    for (let i = from; i < to; i++) {
      const v = Math.abs(samples[i]);
      if (v > peak) peak = v;
    }
    out[c] = peak;
    if (peak > loudest) loudest = peak;
  }
  if (loudest > 0) for (let c = 0; c < columns; c++) out[c] /= loudest;
  return out;
}

// A trace's samples and rate from an AudioBuffer (its first channel) or a take.
function traceOf(sound) {
  if (!sound) return null;
  if (sound.samples) return { samples: sound.samples, sampleRate: sound.sampleRate };
  return { samples: sound.getChannelData(0), sampleRate: sound.sampleRate };
}

function waveColour(canvas, name, fallback) {
  const value = getComputedStyle(canvas).getPropertyValue(name).trim();
  return value || fallback;
}

// Draws both traces; `model` and `take` are AudioBuffers or takes
// ({ samples, sampleRate }); either may be null.
function drawTakeWaves(canvas, model, take) {
  canvas._waves = { model, take };
  paintTakeWaves(canvas);
}

// Device pixels per CSS pixel. A browser's zoom shows in devicePixelRatio;
// the desktop view's zoom does not, only in the page's width against the
// window's.
function drawingScale() {
  const ratio = window.devicePixelRatio || 1;
  const zoom = window.innerWidth > 0 && window.outerWidth > 0 ? window.outerWidth / window.innerWidth : 1;
  return Math.max(ratio, Math.min(4, zoom));
}

function paintTakeWaves(canvas) {
  const waves = canvas._waves;
  if (!waves || typeof canvas.getContext !== 'function') return;
  const box = canvas.getBoundingClientRect();
  const ratio = drawingScale();
  const width = Math.max(1, Math.round(box.width * ratio));
  const height = Math.max(1, Math.round(box.height * ratio));
  if (canvas.width !== width) canvas.width = width;
  if (canvas.height !== height) canvas.height = height;
  const g = canvas.getContext('2d');
  if (!g) return;
  g.clearRect(0, 0, width, height);
  // Each from its first sound to its last; the longer spans the width.
  const traces = [traceOf(waves.model), traceOf(waves.take)].map((t) => {
    if (!t) return null;
    const span = soundSpan(t.samples, t.sampleRate);
    return { samples: t.samples.subarray(0, span.end), sampleRate: t.sampleRate, start: span.start, seconds: (span.end - span.start) / t.sampleRate };
  });
  const seconds = Math.max(0.001, ...traces.filter(Boolean).map((t) => t.seconds));
  const half = height / 2;
  g.fillStyle = waveColour(canvas, '--color-divider', '#888');
  g.fillRect(0, Math.floor(half), width, Math.max(1, Math.round(ratio)));
  const colours = [waveColour(canvas, '--color-wave-model', '#1565c0'), waveColour(canvas, '--color-wave-take', '#bf360c')];
  traces.forEach((t, row) => {
    if (!t) return;
    const columns = waveColumns(t.samples, t.sampleRate, t.start, width, seconds / width);
    const middle = half * row + half / 2;
    const reach = half / 2 - ratio * 2;
    g.fillStyle = colours[row];
    for (let x = 0; x < width; x++) {
      const h = Math.max(columns[x] > 0 ? ratio : 0, columns[x] * reach);
      if (h > 0) g.fillRect(x, middle - h, 1, h * 2);
    }
  });
}

// Drawn again whenever the canvas's own box changes (the card's layout
// after a zoom or a resize of the window).
function watchTakeWaves(canvas) {
  if (typeof ResizeObserver !== 'function') return;
  new ResizeObserver(() => {
    if (canvas.isConnected && canvas._waves) paintTakeWaves(canvas);
  }).observe(canvas);
}

// The canvas on screen is drawn again at its new size in device pixels.
function repaintTakeWaves() {
  for (const canvas of document.querySelectorAll('canvas.take-waves')) {
    if (canvas._waves) paintTakeWaves(canvas);
  }
}

window.addEventListener('resize', repaintTakeWaves);
// A theme or contrast switched: the colours are drawn anew.
if (typeof MutationObserver === 'function') {
  new MutationObserver(repaintTakeWaves).observe(document.documentElement,
    { attributes: true, attributeFilter: ['data-theme', 'data-contrast'] });
}
// A zoom changes the device pixels per CSS pixel, which a resize may not tell.
(function followPixelRatio() {
  if (typeof matchMedia !== 'function') return;
  const query = matchMedia('(resolution: ' + (window.devicePixelRatio || 1) + 'dppx)');
  const changed = () => {
    repaintTakeWaves();
    followPixelRatio();
  };
  if (typeof query.addEventListener === 'function') query.addEventListener('change', changed, { once: true });
}());
