'use strict';
// Where every sound goes out: one audio context, kept running from the first
// session on. A media player that sits ready in this engine starts about as
// late as it sat idle (its output waits, prerolled, on a clock that went on
// without it); a running context's output never stops flowing, so a sound
// started on it is heard after the output's own short latency, however long
// the page was quiet before. Sounds are fetched like every other asset (the
// media engine cannot read the app's scheme) and decoded in memory.
//
// Owns: _soundOutput (the context), _restTimer, _effectBuffers (decoded
// effect sounds by name), _effectVoices (the source playing each effect sound).
// Uses: isMuted (settings.js, when loaded); currentRoute (router.js);
// stopTakeCapture (voice-take.js, when loaded).

let _soundOutput = null;

// The running context, made on first use; null where the runtime has none.
// A context the runtime suspended (a browser before the first gesture) is
// asked to go on; the caller is running on a gesture or soon after one.
function soundOutput() {
  if (_soundOutput && _soundOutput.state === 'closed') _soundOutput = null;
  if (!_soundOutput) {
    const Context = window.AudioContext || window.webkitAudioContext;
    if (typeof Context !== 'function') return null;
    try {
      _soundOutput = new Context({ latencyHint: 'interactive' });
    } catch (e) {
      return null;
    }
  }
  if (_soundOutput.state === 'suspended') {
    try {
      const resumed = _soundOutput.resume();
      if (resumed && typeof resumed.catch === 'function') resumed.catch(() => {});
    } catch (e) {
      // stays suspended: what plays on it is not heard, and nothing fails
    }
  }
  return _soundOutput;
}

// Away from the trainer nothing plays: the output rests (a running context
// renders silence all the time), a few seconds after the last page of
// training was left, so that a finishing sound plays out. Asked for again,
// it goes on at once (soundOutput). A rested output starts on time: unlike
// a media player left ready, it holds nothing to play.
const OUTPUT_REST_MS = 5000;
let _restTimer = 0;

function restSoundOutputAwayFromTrainer() {
  clearTimeout(_restTimer);
  _restTimer = setTimeout(() => {
    const training = typeof currentRoute === 'function' && currentRoute().name === 'trainer';
    if (!training && _soundOutput && _soundOutput.state === 'running') {
      try {
        const rested = _soundOutput.suspend();
        if (rested && typeof rested.catch === 'function') rested.catch(() => {});
      } catch (e) {
        // keeps running
      }
    }
  }, OUTPUT_REST_MS);
}

window.addEventListener('hashchange', restSoundOutputAwayFromTrainer);

// The decoded samples of a sound asset.
async function decodeAsset(path) {
  const output = soundOutput();
  if (!output) throw new Error('no sound output');
  const res = await fetch(path);
  if (!res.ok) throw new Error(path + ': status ' + res.status);
  const bytes = await res.arrayBuffer();
  return output.decodeAudioData(bytes);
}

// Runs `fn` when the page is idle, or within a second at the latest.
function whenIdle(fn) {
  if (typeof requestIdleCallback === 'function') requestIdleCallback(fn, { timeout: 1000 });
  else setTimeout(fn, 0);
}

const EFFECT_SOUNDS = ['correct', 'wrong', 'finish'];
const EFFECT_VOLUME = 0.5;
const _effectBuffers = new Map(); // name -> Promise<AudioBuffer>
const _effectVoices = new Map();  // name -> { source, gain }

function effectBuffer(name) {
  let decoded = _effectBuffers.get(name);
  if (!decoded) {
    decoded = decodeAsset('sounds/' + name + '.wav');
    // A sound that could not be had is tried again when next asked for.
    decoded.catch(() => { if (_effectBuffers.get(name) === decoded) _effectBuffers.delete(name); });
    _effectBuffers.set(name, decoded);
  }
  return decoded;
}

// Starts the output and decodes the effect sounds ahead of the first answer,
// at an idle moment, so that neither lands on an answer. Nothing to decode
// while muted: a sound played later is decoded then.
function prepareEffectSounds() {
  whenIdle(() => {
    try {
      if (!soundOutput() || effectsMuted()) return;
      for (const name of EFFECT_SOUNDS) effectBuffer(name).catch(() => {});
    } catch (e) {
      // playSound tries again when a sound is needed
    }
  });
}

// The settings module, which holds the mute switch, is optional: without it
// the effects always play.
function effectsMuted() {
  return typeof isMuted === 'function' && isMuted();
}

// Plays an effect sound once from its start. Never fails towards the caller:
// a missing file, a refused start or no output at all means silence.
// Different sounds overlap; the same sound asked for again starts over. A
// sound asked for before it is decoded plays as soon as it is.
function playSound(name) {
  try {
    // Never into the learner's running take: it ends first.
    if (typeof stopTakeCapture === 'function') stopTakeCapture();
    if (effectsMuted()) return;
    const output = soundOutput();
    if (!output) return;
    effectBuffer(name).then((buffer) => startEffect(output, name, buffer)).catch(() => {});
  } catch (e) {
    // silence
  }
}

function startEffect(output, name, buffer) {
  stopEffect(name);
  const source = output.createBufferSource();
  source.buffer = buffer;
  const gain = output.createGain();
  gain.gain.value = EFFECT_VOLUME;
  source.connect(gain);
  gain.connect(output.destination);
  const voice = { source, gain };
  source.onended = () => {
    if (_effectVoices.get(name) === voice) _effectVoices.delete(name);
    disconnectVoice(voice);
  };
  _effectVoices.set(name, voice);
  source.start();
}

// Silences every effect sound playing now.
function stopEffectSounds() {
  for (const name of [..._effectVoices.keys()]) stopEffect(name);
}

function stopEffect(name) {
  const voice = _effectVoices.get(name);
  if (!voice) return;
  _effectVoices.delete(name);
  voice.source.onended = null;
  try {
    voice.source.stop();
  } catch (e) {
    // never started or already over
  }
  disconnectVoice(voice);
}

function disconnectVoice(voice) {
  try {
    voice.source.disconnect();
    if (voice.gain) voice.gain.disconnect();
  } catch (e) {
    // already apart
  }
}
