'use strict';
// The learner's own take of the card on screen: captured from the default
// microphone on the one running audio context (an AudioWorkletNode hands the
// samples over), kept in memory only, played back alone or after the card's
// recording. Nothing of it is written or sent anywhere; it goes when the card
// is left or a new take replaces it. The microphone is held only while a
// take runs.
//
// Owns: _take (the samples of the last take), _capture (the take running
// now), _takeProblem (why the microphone cannot be used in this session),
// _takeVoices (the take's sounds playing now), takeEvents.
// Uses: soundOutput (sound-output.js); stopEffectSounds (sound-output.js).

const TAKE_LIMIT_S = 10;
// A microphone that stops delivering still ends the take this long after
// its limit.
const TAKE_STALL_GRACE_MS = 1000;
const CAPTURE_MODULE = 'js/trainer/capture-worklet.js';

// The view follows these: 'change' (state, take or problem changed) and
// 'level' (detail: the loudest sample of the latest block, 0..1).
const takeEvents = new EventTarget();

let _take = null;        // { samples: Float32Array, sampleRate }
let _capture = null;     // { request, state: 'asking' | 'recording', ... }
let _captureRequest = 0; // a newer request (or a stop) calls an older one off
let _takeProblem = null; // catalogue key of the line shown, or null
const _takeVoices = new Set();
const _captureModules = new WeakMap(); // context -> Promise of its module

function takeChanged() {
  takeEvents.dispatchEvent(new Event('change'));
}

// 'idle', 'asking' (waiting for the microphone) or 'recording'.
function takeState() {
  return _capture ? _capture.state : 'idle';
}

function currentTake() {
  return _take;
}

function takeProblem() {
  return _takeProblem;
}

// A new training session tries the microphone again.
function resetTakeProblem() {
  _takeProblem = null;
}

// What the learner is told when the microphone cannot be had.
function takeProblemOf(error) {
  const name = error && error.name;
  if (name === 'NotAllowedError' || name === 'SecurityError') return 'page.trainer.take_refused';
  if (name === 'NotFoundError' || name === 'OverconstrainedError') return 'page.trainer.take_no_microphone';
  return 'page.trainer.take_failed';
}

function captureModule(output) {
  let loaded = _captureModules.get(output);
  if (!loaded) {
    loaded = output.audioWorklet.addModule(CAPTURE_MODULE);
    loaded.catch(() => _captureModules.delete(output));
    _captureModules.set(output, loaded);
  }
  return loaded;
}

// The microphone as it is: no echo cancelling, no noise gate, no gain
// control, which would bend the take the learner compares.
function openMicrophone() {
  const devices = navigator.mediaDevices;
  if (!devices || typeof devices.getUserMedia !== 'function') {
    return Promise.reject(new DOMException('no capture in this page', 'NotSupportedError'));
  }
  return devices.getUserMedia({
    audio: { echoCancellation: false, noiseSuppression: false, autoGainControl: false },
    video: false,
  });
}

// Starts a take. Resolves 'recording', 'superseded' when a stop or the
// card's end came first, or 'failed' (the problem is kept for the session).
async function startTake() {
  if (_takeProblem || _capture) return _capture ? 'recording' : 'failed';
  stopTakePlayback();
  // Nothing plays into the take: the card's recording pauses, effects end.
  if (typeof currentRecording === 'function' && currentRecording()) currentRecording().pause();
  if (typeof stopEffectSounds === 'function') stopEffectSounds();
  const request = ++_captureRequest;
  const capture = { request, state: 'asking', stream: null, source: null, node: null, blocks: [], length: 0, timer: 0 };
  _capture = capture;
  takeChanged();
  try {
    const output = soundOutput();
    if (!output || !output.audioWorklet || typeof AudioWorkletNode !== 'function') {
      throw new DOMException('no audio worklet', 'NotSupportedError');
    }
    const stream = await openMicrophone();
    capture.stream = stream;
    if (request !== _captureRequest) {
      releaseMicrophone(capture);
      return 'superseded';
    }
    await captureModule(output);
    if (request !== _captureRequest) {
      releaseMicrophone(capture);
      return 'superseded';
    }
    beginCapture(output, capture);
    return 'recording';
  } catch (error) {
    releaseMicrophone(capture);
    if (request !== _captureRequest) return 'superseded';
    console.error('recording a take failed:', error && (error.name || error.message), error && error.message);
    _capture = null;
    _takeProblem = takeProblemOf(error);
    takeChanged();
    return 'failed';
  }
}

function beginCapture(output, capture) {
  const rate = output.sampleRate;
  const limit = Math.round(TAKE_LIMIT_S * rate);
  capture.sampleRate = rate;
  capture.source = output.createMediaStreamSource(capture.stream);
  capture.node = new AudioWorkletNode(output, 'take-capture', { numberOfInputs: 1, numberOfOutputs: 1, outputChannelCount: [1] });
  capture.node.port.onmessage = (event) => {
    if (_capture !== capture) return;
    const block = event.data && event.data.samples;
    if (!block) return;
    const room = limit - capture.length;
    capture.blocks.push(block.length > room ? block.subarray(0, room) : block);
    capture.length += Math.min(block.length, room);
    takeEvents.dispatchEvent(new CustomEvent('level', { detail: Math.min(1, event.data.peak || 0) }));
    if (capture.length >= limit) stopTake();
  };
  capture.source.connect(capture.node);
  // A worklet node is run only while it leads to the output; it sends silence.
  capture.node.connect(output.destination);
  // A microphone unplugged mid-take ends it, and the session's takes.
  for (const track of capture.stream.getAudioTracks()) {
    track.addEventListener('ended', () => {
      if (_capture !== capture) return;
      stopTake();
      _takeProblem = 'page.trainer.take_failed';
      takeChanged();
    });
  }
  capture.timer = setTimeout(() => {
    if (_capture === capture) stopTake();
  }, TAKE_LIMIT_S * 1000 + TAKE_STALL_GRACE_MS);
  capture.state = 'recording';
  takeChanged();
}

// The microphone is let go: its light goes out, nothing more is captured.
function releaseMicrophone(capture) {
  clearTimeout(capture.timer);
  if (capture.node) {
    capture.node.port.onmessage = null;
    try {
      capture.node.port.postMessage('stop');
      capture.node.disconnect();
    } catch (e) {
      // already apart
    }
  }
  if (capture.source) {
    try {
      capture.source.disconnect();
    } catch (e) {
      // already apart
    }
  }
  if (capture.stream) for (const track of capture.stream.getTracks()) track.stop();
}

// Ends the running take and keeps what it recorded as the take, replacing
// the previous one; a take still waiting for the microphone is called off.
// Returns the take kept, or null.
function stopTake() {
  const capture = _capture;
  if (!capture) return null;
  _capture = null;
  _captureRequest++;
  releaseMicrophone(capture);
  if (capture.length > 0) {
    const samples = new Float32Array(capture.length);
    let at = 0;
    for (const block of capture.blocks) {
      samples.set(block, at);
      at += block.length;
    }
    _take = { samples, sampleRate: capture.sampleRate, buffer: null };
  }
  takeChanged();
  return capture.length > 0 ? _take : null;
}

function toggleTake() {
  if (_capture) {
    stopTake();
    return Promise.resolve('recorded');
  }
  return startTake();
}

// Before any other sound plays: a running take ends first, keeping what it has.
function stopTakeCapture() {
  if (_capture) stopTake();
}

// The card is left: the take and anything of it playing go.
function dropTake() {
  if (_capture) {
    const capture = _capture;
    _capture = null;
    _captureRequest++;
    releaseMicrophone(capture);
  }
  stopTakePlayback();
  const had = _take !== null;
  _take = null;
  if (had) takeChanged();
}

function takeBuffer(output, take) {
  if (!take.buffer || take.buffer.sampleRate !== take.sampleRate) {
    const buffer = output.createBuffer(1, take.samples.length, take.sampleRate);
    buffer.copyToChannel(take.samples, 0);
    take.buffer = buffer;
  }
  return take.buffer;
}

function playVoice(output, buffer, when) {
  const source = output.createBufferSource();
  source.buffer = buffer;
  source.connect(output.destination);
  source.onended = () => {
    _takeVoices.delete(source);
    try {
      source.disconnect();
    } catch (e) {
      // already apart
    }
  };
  _takeVoices.add(source);
  source.start(when);
  return source;
}

function stopTakePlayback() {
  for (const source of [..._takeVoices]) {
    _takeVoices.delete(source);
    source.onended = null;
    try {
      source.stop();
      source.disconnect();
    } catch (e) {
      // never started or already over
    }
  }
}

// Plays the take from its start. 'played', or 'none' without a take or an
// output.
function playTake() {
  stopTakeCapture();
  const take = _take;
  const output = soundOutput();
  if (!take || !output) return 'none';
  stopTakePlayback();
  if (typeof currentRecording === 'function' && currentRecording()) currentRecording().pause();
  playVoice(output, takeBuffer(output, take), 0);
  return 'played';
}

// Plays the card's recording (at the speed last chosen for it) and then the
// take, back to back on the output's own clock. Resolves 'played', 'none'
// without a take, 'superseded' when something else came first, or 'failed'
// when the recording cannot be had.
async function compareTake(player) {
  stopTakeCapture();
  const take = _take;
  const output = soundOutput();
  if (!take || !player || !output) return 'none';
  stopTakePlayback();
  player.pause();
  let model;
  try {
    model = await player.bufferAtChosenRate();
  } catch (e) {
    return 'failed';
  }
  if (_take !== take || _capture) return 'superseded';
  stopTakePlayback();
  // A moment ahead, so both start where they are scheduled.
  const at = output.currentTime + 0.05;
  playVoice(output, model, at);
  playVoice(output, takeBuffer(output, take), at + model.duration);
  return 'played';
}
