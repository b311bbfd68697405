'use strict';
// The recording of the card on screen: decoded ahead at an idle moment, played at
// normal speed or slower with the pitch kept, paused and resumed, and let go
// when the card is left. It raises the events a media element raises
// (playing, pause, ended, error), so the play symbol and the writing view's
// countdown follow what is really played; and it always ends: a sound whose
// end never comes (a stalled output) is ended by the clock.
//
// Owns: _cardRecording (the player of the card on screen).
// Uses: soundOutput, decodeAsset, whenIdle (sound-output.js);
// stretchChannels (time-stretch.js); stopTakeCapture, stopTakePlayback
// (voice-take.js, when loaded).

const SLOW_RATE = 0.75;
// How long past its due end a sound may still be playing before it counts
// as ended.
const END_GRACE_MS = 1500;

// A recording at a slower rate with the pitch kept, as a buffer of its own.
function stretchedBuffer(output, buffer, rate) {
  const channels = [];
  for (let c = 0; c < buffer.numberOfChannels; c++) channels.push(buffer.getChannelData(c));
  const stretched = stretchChannels(channels, buffer.sampleRate, rate);
  const made = output.createBuffer(buffer.numberOfChannels, stretched[0].length, buffer.sampleRate);
  stretched.forEach((data, c) => made.copyToChannel(data, c));
  return made;
}

class RecordingPlayer extends EventTarget {
  constructor(path) {
    super();
    this.path = path;
    // idle | starting | playing | paused | ended
    this.state = 'idle';
    this.position = 0; // seconds into the recording, at normal speed
    this.rate = 1;
    this._buffers = new Map(); // rate -> Promise<AudioBuffer>
    this._voice = null;
    this._request = 0;
    this._released = false;
  }

  get paused() { return this.state !== 'playing' && this.state !== 'starting'; }
  get ended() { return this.state === 'ended'; }
  get playing() { return this.state === 'playing'; }

  get duration() {
    return this._duration === undefined ? NaN : this._duration;
  }

  // Where it is, in seconds of the recording at normal speed.
  get currentTime() {
    const voice = this._voice;
    if (!voice) return this.state === 'ended' ? this.duration : this.position;
    const elapsed = Math.max(0, voice.output.currentTime - voice.startedAt);
    return Math.min(this.duration, voice.from + elapsed * voice.rate);
  }

  _buffer(output, rate) {
    let made = this._buffers.get(rate);
    if (!made) {
      made = rate === 1
        ? decodeAsset(this.path).then((buffer) => {
          this._duration = buffer.duration;
          return buffer;
        })
        : this._buffer(output, 1).then((buffer) => stretchedBuffer(output, buffer, rate));
      // What failed is fetched afresh on the next play.
      made.catch(() => { if (this._buffers.get(rate) === made) this._buffers.delete(rate); });
      this._buffers.set(rate, made);
    }
    return made;
  }

  // The samples at the rate it was last played at (after 🐢 the slow
  // version): what the learner compares their take with.
  bufferAtChosenRate() {
    const output = soundOutput();
    if (!output) return Promise.reject(new Error('no sound output'));
    return this._buffer(output, this.rate);
  }

  // Fetches and decodes it ahead of its first play, so that the play starts
  // at once. A failure is tried again by the play.
  prepare() {
    if (this._released) return;
    const output = soundOutput();
    if (output) this._buffer(output, 1).catch(() => {});
  }

  // Plays at `rate`, from where it was paused, or from the start when it has
  // ended, was never played, or `fromStart` says so. Resolves 'played';
  // 'paused' when a pause came before it could start; 'superseded' when
  // another play or the card's end took over; 'failed' when the recording
  // could not be had or there is no output.
  async play(rate = 1, { fromStart = false } = {}) {
    if (this._released) return 'superseded';
    // Never into the learner's running take, nor over their take playing.
    if (typeof stopTakeCapture === 'function') {
      stopTakeCapture();
      stopTakePlayback();
    }
    const request = ++this._request;
    const from = fromStart || this.state === 'ended' || this.state === 'idle' ? 0 : this.currentTime;
    this._stopVoice();
    this.position = from;
    this.state = 'starting';
    this.rate = rate;
    try {
      const output = soundOutput();
      if (!output) throw new Error('no sound output');
      const buffer = await this._buffer(output, rate);
      if (request !== this._request || this._released) return this.state === 'paused' ? 'paused' : 'superseded';
      this._start(output, buffer, from, rate);
      return 'played';
    } catch (e) {
      if (request !== this._request || this._released) return this.state === 'paused' ? 'paused' : 'superseded';
      this.state = 'idle';
      this.position = 0;
      this.dispatchEvent(new Event('error'));
      return 'failed';
    }
  }

  _start(output, buffer, from, rate) {
    const source = output.createBufferSource();
    source.buffer = buffer;
    source.connect(output.destination);
    const offset = Math.min(buffer.duration, from / rate);
    const voice = { source, output, from, rate, startedAt: output.currentTime, timer: 0 };
    const finish = () => {
      if (this._voice !== voice) return;
      this._stopVoice();
      this.state = 'ended';
      this.position = 0;
      this.dispatchEvent(new Event('ended'));
    };
    source.onended = finish;
    voice.timer = setTimeout(finish, (buffer.duration - offset) * 1000 + END_GRACE_MS);
    this._voice = voice;
    this.state = 'playing';
    source.start(0, offset);
    this.dispatchEvent(new Event('playing'));
  }

  _stopVoice() {
    const voice = this._voice;
    if (!voice) return;
    this._voice = null;
    clearTimeout(voice.timer);
    voice.source.onended = null;
    try {
      voice.source.stop();
    } catch (e) {
      // never started or already over
    }
    try {
      voice.source.disconnect();
    } catch (e) {
      // already apart
    }
  }

  // Stops where it is; a play on its way is called off.
  pause() {
    if (this.state !== 'playing' && this.state !== 'starting') return;
    this.position = this.currentTime;
    this._request++;
    this._stopVoice();
    this.state = 'paused';
    this.dispatchEvent(new Event('pause'));
  }

  // The card is left: silence at once, and the decoded samples go.
  release() {
    this._released = true;
    this._request++;
    this._stopVoice();
    this._buffers.clear();
  }
}

let _cardRecording = null;

// The player of the recording at `path` for the card on screen.
function cardRecording(path) {
  if (_cardRecording && _cardRecording.path === path) return _cardRecording;
  releaseRecording();
  _cardRecording = new RecordingPlayer(path);
  return _cardRecording;
}

function currentRecording() {
  return _cardRecording;
}

// Readies the recording at `path` of the card on screen at the page's next
// idle moment, unless the card has been left by then.
function prepareRecordingWhenIdle(path, stillOnScreen) {
  whenIdle(() => {
    if (stillOnScreen()) cardRecording(path).prepare();
  });
}

// Called whenever the card on screen goes (a new card, a redraw, an abort):
// its recording and the learner's take of it go.
function releaseRecording() {
  const player = _cardRecording;
  _cardRecording = null;
  if (player) player.release();
  if (typeof dropTake === 'function') dropTake();
}
