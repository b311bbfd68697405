'use strict';
// Slower playback with the pitch kept: a recording played at 0.75 is made
// longer by overlapping short windows of it, each placed where its waveform
// lines up best with what was already laid down (waveform-similarity
// overlap-add). Pure: samples in, samples out.
//
// Owns: nothing. Uses: nothing.

// Length of one window and of the search for the best fit, in seconds.
const STRETCH_WINDOW_S = 0.04;
const STRETCH_SEARCH_S = 0.006;
// The fit is judged on the first 10 ms of the overlap, every third sample,
// over every fourth shift and then around the best: as good for speech, and
// cheap enough to run on a click.
const STRETCH_COMPARE_STRIDE = 3;
const STRETCH_COMPARE_S = 0.01;
const STRETCH_COARSE_STEP = 4;

// Returns the samples of `input` (a Float32Array, one channel) played at
// `rate` (below 1: slower) with the pitch kept; length input.length / rate.
// `placements` (optional) are where placeWindows put the windows, so that
// every channel of one sound is cut at the same places.
function stretchSamples(input, sampleRate, rate, placements) {
  const outLength = Math.round(input.length / rate);
  const out = new Float32Array(outLength);
  if (!(rate > 0) || input.length === 0) return out;
  const windowLen = Math.max(64, Math.round(STRETCH_WINDOW_S * sampleRate)) & ~1;
  const hop = windowLen / 2; // windows overlap by half on the output side
  const window = hannWindow(windowLen);
  const weight = new Float32Array(outLength + windowLen);
  const plan = placements || placeWindows(input, sampleRate, rate, windowLen);
  for (let k = 0; k < plan.length; k++) {
    const outStart = k * hop;
    const inStart = plan[k];
    for (let j = 0; j < windowLen; j++) {
      const o = outStart + j;
      if (o >= outLength) break;
      const i = inStart + j;
      const w = window[j];
      if (i >= 0 && i < input.length) out[o] += input[i] * w;
      weight[o] += w;
    }
  }
  for (let o = 0; o < outLength; o++) if (weight[o] > 1e-6) out[o] /= weight[o];
  return out;
}

// Where each output window is read from in the input: near its nominal
// place (output position × rate), shifted by up to the search span to the
// offset whose start continues best the window before it.
function placeWindows(input, sampleRate, rate, windowLen) {
  const hop = windowLen / 2;
  const search = Math.round(STRETCH_SEARCH_S * sampleRate);
  const compare = Math.min(hop, Math.round(STRETCH_COMPARE_S * sampleRate));
  const outLength = Math.round(input.length / rate);
  const count = Math.ceil(outLength / hop) + 1;
  const plan = new Array(count);
  plan[0] = 0;
  for (let k = 1; k < count; k++) {
    // The natural continuation of the previous window, and the nominal place.
    const follow = plan[k - 1] + hop;
    const nominal = Math.round(k * hop * rate);
    const fits = (start) => start >= 0 && start + compare <= input.length && follow + compare <= input.length;
    const score = (start) => {
      let sum = 0;
      for (let j = 0; j < compare; j += STRETCH_COMPARE_STRIDE) sum += input[follow + j] * input[start + j];
      return sum;
    };
    // A coarse pass over the whole span, then the best spot's neighbours.
    let best = nominal;
    let bestScore = -Infinity;
    for (let shift = -search; shift <= search; shift += STRETCH_COARSE_STEP) {
      if (fits(nominal + shift)) {
        const s = score(nominal + shift);
        if (s > bestScore) { bestScore = s; best = nominal + shift; }
      }
    }
    const coarse = best;
    for (let start = coarse - STRETCH_COARSE_STEP + 1; start < coarse + STRETCH_COARSE_STEP; start++) {
      if (start !== coarse && fits(start)) {
        const s = score(start);
        if (s > bestScore) { bestScore = s; best = start; }
      }
    }
    plan[k] = best;
  }
  return plan;
}

function hannWindow(length) {
  const w = new Float32Array(length);
  for (let j = 0; j < length; j++) w[j] = 0.5 - 0.5 * Math.cos((2 * Math.PI * j) / length);
  return w;
}

// Every channel of a sound stretched alike: the windows are placed by the
// channels' sum, then cut from each channel at the same places.
function stretchChannels(channels, sampleRate, rate) {
  if (!channels.length) return [];
  const n = channels[0].length;
  let guide = channels[0];
  if (channels.length > 1) {
    guide = new Float32Array(n);
    for (const ch of channels) for (let i = 0; i < n; i++) guide[i] += ch[i];
  }
  const windowLen = Math.max(64, Math.round(STRETCH_WINDOW_S * sampleRate)) & ~1;
  const plan = placeWindows(guide, sampleRate, rate, windowLen);
  return channels.map((ch) => stretchSamples(ch, sampleRate, rate, plan));
}
