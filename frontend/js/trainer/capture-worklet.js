'use strict';
// The audio thread's side of the learner's take: a module of the running
// audio context (loaded with audioWorklet.addModule, never as a page script).
// It hands the microphone's samples to the page in blocks, mixed down to one
// channel, each with its loudest sample for the level meter. Its output is
// silence: the learner does not hear themselves while speaking.

// 1024 samples: about 21 ms at 48 kHz, often enough for a moving meter,
// rare enough not to busy the page.
const TAKE_BLOCK = 1024;

class TakeCapture extends AudioWorkletProcessor {
  constructor() {
    super();
    this.block = new Float32Array(TAKE_BLOCK);
    this.filled = 0;
    this.peak = 0;
    this.running = true;
    this.port.onmessage = (event) => {
      if (event.data === 'stop') this.running = false;
    };
  }

  process(inputs) {
    if (!this.running) return false;
    const channels = inputs[0];
    if (!channels || channels.length === 0) return true;
    const frames = channels[0].length;
    for (let i = 0; i < frames; i++) {
      let sum = 0;
      for (let c = 0; c < channels.length; c++) sum += channels[c][i];
      const value = sum / channels.length;
      this.block[this.filled++] = value;
      const size = value < 0 ? -value : value;
      if (size > this.peak) this.peak = size;
      if (this.filled === TAKE_BLOCK) this.send();
    }
    return true;
  }

  send() {
    const samples = this.block;
    this.port.postMessage({ samples, peak: this.peak }, [samples.buffer]);
    this.block = new Float32Array(TAKE_BLOCK);
    this.filled = 0;
    this.peak = 0;
  }
}

registerProcessor('take-capture', TakeCapture);
