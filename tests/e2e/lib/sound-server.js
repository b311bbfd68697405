'use strict';
// A private sound server for the journeys that listen: PulseAudio, or
// PipeWire with its PulseAudio front (pipewire-pulse) and session manager,
// each with one null sink as the default output. The app is pointed at it
// with PULSE_SERVER; an ear (parec on the sink's monitor) records what
// arrives, and every recorded sample is given the wall-clock time at which
// the server played it, so a sound can be set against the key that caused it.
//
//   const server = await startSoundServer('pulse');   // or 'pipewire'
//   const ear = server.listen();
//   ... app started with env: server.env ...
//   const heard = await ear.stop();                    // { samples, rate, wallOf(i) }
//   await server.stop();
//
// A virtual microphone (module-pipe-source fed from a FIFO) can be made the
// default source: it sends silence in real time, and a sound file's samples
// when told to.
//
//   const mic = server.microphone();
//   const at = mic.say('phrase.wav');                  // wall ms of its first sample
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawn, spawnSync, execFileSync } = require('node:child_process');

const RATE = 48000;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function haveCommand(name) {
  return spawnSync('sh', ['-c', `command -v ${name}`], { stdio: 'ignore' }).status === 0;
}

// Which kinds of server this machine can start.
function soundServerKinds() {
  const kinds = [];
  if (haveCommand('pulseaudio') && haveCommand('parec')) kinds.push('pulse');
  if (['pipewire', 'pipewire-pulse', 'wireplumber', 'parec'].every(haveCommand)) kinds.push('pipewire');
  return kinds;
}

class SoundServer {
  constructor(kind) {
    this.kind = kind;
    this.dir = fs.mkdtempSync(path.join(os.tmpdir(), 'falavia-sound-'));
    this.runtimeDir = path.join(this.dir, 'run');
    fs.mkdirSync(this.runtimeDir, { mode: 0o700 });
    this.socket = path.join(this.runtimeDir, kind === 'pulse' ? 'native' : path.join('pulse', 'native'));
    this.children = [];
    this.log = [];
    // What a client (the app, parec, paplay) needs to reach this server and
    // no other.
    this.env = {
      PULSE_SERVER: 'unix:' + this.socket,
      PULSE_RUNTIME_PATH: this.runtimeDir,
      PIPEWIRE_RUNTIME_DIR: this.runtimeDir,
    };
  }

  _spawn(cmd, args, env = {}) {
    const child = spawn(cmd, args, {
      env: { ...process.env, XDG_RUNTIME_DIR: this.runtimeDir, HOME: this.dir, XDG_CONFIG_HOME: path.join(this.dir, 'config'), XDG_STATE_HOME: path.join(this.dir, 'state'), ...env },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    const keep = (chunk) => {
      this.log.push(...String(chunk).split('\n').filter(Boolean).map((l) => `${cmd}: ${l}`));
      if (this.log.length > 400) this.log.splice(0, this.log.length - 400);
    };
    child.stdout.on('data', keep);
    child.stderr.on('data', keep);
    this.children.push(child);
    return child;
  }

  pactl(...args) {
    return execFileSync('pactl', args, { env: { ...process.env, ...this.env }, encoding: 'utf8', timeout: 10000, stdio: ['ignore', 'pipe', 'pipe'] });
  }

  async _waitReady() {
    const deadline = Date.now() + 15000;
    for (;;) {
      try {
        const info = this.pactl('info');
        if (/Default Sink: out\b/.test(info)) return;
        if (this.kind === 'pipewire' && /Server Name: PulseAudio \(on PipeWire/.test(info)) {
          this.pactl('load-module', 'module-null-sink', 'sink_name=out', `rate=${RATE}`, 'channels=2');
          this.pactl('set-default-sink', 'out');
        }
      } catch {
        // not up yet
      }
      if (Date.now() > deadline) throw new Error(`${this.kind} sound server did not come up:\n${this.log.slice(-20).join('\n')}`);
      await sleep(200);
    }
  }

  async start() {
    if (this.kind === 'pulse') {
      const config = path.join(this.dir, 'server.pa');
      fs.writeFileSync(config, [
        `load-module module-native-protocol-unix socket=${this.socket} auth-anonymous=1`,
        `load-module module-null-sink sink_name=out rate=${RATE} channels=2`,
        'set-default-sink out',
        '',
      ].join('\n'));
      this._spawn('pulseaudio', ['-n', '--daemonize=no', '--exit-idle-time=-1', '--disallow-exit',
        '--use-pid-file=no', '--log-target=stderr', '-F', config]);
    } else {
      fs.mkdirSync(path.join(this.runtimeDir, 'pulse'), { mode: 0o700 });
      this._spawn('pipewire', []);
      await sleep(300);
      this._spawn('wireplumber', []);
      this._spawn('pipewire-pulse', []);
    }
    await this._waitReady();
    return this;
  }

  // Starts recording the null sink's monitor (mono, 48 kHz, 16 bit).
  listen() {
    const child = spawn('parec', ['-d', 'out.monitor', '--format=s16le', `--rate=${RATE}`, '--channels=1',
      '--latency-msec=10', '--raw'], { env: { ...process.env, ...this.env }, stdio: ['ignore', 'pipe', 'pipe'] });
    const chunks = [];
    // The null sink plays what it is given as soon as it has it, ahead of
    // its own clock, and silence in real time otherwise; so the time a
    // sample was played is the time its chunk arrived, not its position.
    const arrivals = []; // [samples up to the end of the chunk, wall time]
    let bytes = 0;
    child.stdout.on('data', (chunk) => {
      chunks.push(chunk);
      bytes += chunk.length;
      arrivals.push([bytes >> 1, Date.now()]);
    });
    let stderr = '';
    child.stderr.on('data', (c) => { stderr += c; });
    const exited = new Promise((r) => child.on('exit', r));
    return {
      // Resolves once the monitor delivers in a steady flow: the first
      // chunks of a new recording come late and in a lump.
      async ready(timeout = 15000) {
        const deadline = Date.now() + timeout;
        let seen = 0;
        while (Date.now() < deadline) {
          await sleep(100);
          const n = arrivals.length;
          if (n >= 5 && seen >= 5 && arrivals[n - 1][1] - arrivals[n - 5][1] < 400) return;
          seen = n;
        }
        throw new Error('the sound server sends nothing from its monitor');
      },
      // Samples so far; wallOf(i) is the wall-clock time (ms) sample i was
      // played, indexAt(ms) the first sample played from then on.
      snapshot() {
        const all = Buffer.concat(chunks);
        const samples = new Float32Array(all.length >> 1);
        for (let i = 0; i < samples.length; i++) samples[i] = all.readInt16LE(i * 2) / 32768;
        const marks = arrivals.slice();
        const wallOf = (i) => {
          let lo = 0;
          let hi = marks.length - 1;
          while (lo < hi) {
            const mid = (lo + hi) >> 1;
            if (marks[mid][0] > i) hi = mid; else lo = mid + 1;
          }
          return marks.length ? marks[lo][1] : NaN;
        };
        // The first sample played at or after a wall time.
        const indexAt = (ms) => {
          const found = marks.findIndex(([, at]) => at >= ms);
          if (found <= 0) return found === 0 ? 0 : samples.length;
          return marks[found - 1][0];
        };
        return { samples, rate: RATE, wallOf, indexAt };
      },
      async stop() {
        const heard = this.snapshot();
        if (process.env.FALAVIA_SOUND_DUMP && heard.samples.length) dumpWav(heard, process.env.FALAVIA_SOUND_DUMP);
        child.kill('SIGTERM');
        await Promise.race([exited, sleep(2000)]);
        if (!heard.samples.length && stderr) throw new Error('parec: ' + stderr);
        return heard;
      },
    };
  }

  // Makes a virtual microphone the default source and keeps it fed in real
  // time: silence, or the samples of a WAVE file (48 kHz mono 16 bit) once
  // say() is called. The source reads whatever arrives; a steady flow keeps
  // its clock (and so a capture's) going as a real microphone's does.
  microphone() {
    if (this.mic) return this.mic;
    const fifo = path.join(this.dir, 'mic.fifo');
    // The module makes the FIFO itself (and refuses one made before it).
    this.pactl('load-module', 'module-pipe-source', 'source_name=mic', `file=${fifo}`, 'format=s16le',
      `rate=${RATE}`, 'channels=1');
    this.pactl('set-default-source', 'mic');
    // The source holds the FIFO open for reading, so this does not wait.
    const fd = fs.openSync(fifo, fs.constants.O_WRONLY | fs.constants.O_NONBLOCK);
    const queue = [];
    const started = Date.now();
    let written = 0;
    const STEP_MS = 10;
    // A little ahead of the clock, so the source never runs dry.
    const AHEAD = Math.round(RATE * 0.04);
    const pump = () => {
      const due = Math.round(((Date.now() - started) / 1000) * RATE) + AHEAD - written;
      if (due <= 0) return;
      const out = Buffer.alloc(due * 2);
      for (let i = 0; i < due; i++) {
        const next = queue.length ? queue[0] : null;
        let v = 0;
        if (next) {
          if (next.at === undefined) next.at = Date.now();
          v = next.samples[next.pos++];
          if (next.pos >= next.samples.length) queue.shift();
        }
        out.writeInt16LE(Math.max(-32768, Math.min(32767, Math.round(v * 32767))), i * 2);
      }
      try {
        fs.writeSync(fd, out);
        written += due;
      } catch (e) {
        if (e.code !== 'EAGAIN') throw e;
      }
    };
    const timer = setInterval(pump, STEP_MS);
    this.mic = {
      fifo,
      // Queues a WAVE file's samples; resolves with the wall time its first
      // sample went into the source.
      say: (file) => new Promise((resolve) => {
        const { samples, rate } = readMicWav(file);
        if (rate !== RATE) throw new Error(`${file}: ${rate} Hz, the microphone takes ${RATE}`);
        const entry = { samples, pos: 0, at: undefined };
        queue.push(entry);
        const check = setInterval(() => {
          if (entry.at !== undefined) {
            clearInterval(check);
            resolve(entry.at);
          }
        }, 5);
      }),
      close: () => {
        clearInterval(timer);
        try { fs.closeSync(fd); } catch { /* closed */ }
      },
    };
    return this.mic;
  }

  async stop() {
    if (this.mic) this.mic.close();
    for (const child of this.children.reverse()) {
      if (child.exitCode === null) child.kill('SIGTERM');
    }
    await sleep(300);
    for (const child of this.children) {
      if (child.exitCode === null) child.kill('SIGKILL');
    }
    fs.rmSync(this.dir, { recursive: true, force: true });
  }
}

// Keeps what an ear heard as a WAVE file (FALAVIA_SOUND_DUMP names the
// folder), with the wall time of its first sample in the name.
function dumpWav(heard, dir) {
  fs.mkdirSync(dir, { recursive: true });
  const data = Buffer.alloc(heard.samples.length * 2);
  heard.samples.forEach((v, i) => data.writeInt16LE(Math.max(-32768, Math.min(32767, Math.round(v * 32768))), i * 2));
  const head = Buffer.alloc(44);
  head.write('RIFF', 0, 'latin1');
  head.writeUInt32LE(36 + data.length, 4);
  head.write('WAVEfmt ', 8, 'latin1');
  head.writeUInt32LE(16, 16);
  head.writeUInt16LE(1, 20);
  head.writeUInt16LE(1, 22);
  head.writeUInt32LE(heard.rate, 24);
  head.writeUInt32LE(heard.rate * 2, 28);
  head.writeUInt16LE(2, 32);
  head.writeUInt16LE(16, 34);
  head.write('data', 36, 'latin1');
  head.writeUInt32LE(data.length, 40);
  fs.writeFileSync(path.join(dir, `heard-${Math.round(heard.wallOf(0))}.wav`), Buffer.concat([head, data]));
}

// The samples of a 16-bit mono WAVE file.
function readMicWav(file) {
  const { readSound } = require('./sound-print');
  return readSound(file);
}

// A Portuguese phrase spoken by espeak-ng, as a 48 kHz mono 16-bit WAVE file
// in `dir`: what the virtual microphone is fed.
function speakPhrase(dir, text) {
  const raw = path.join(dir, 'phrase-raw.wav');
  const out = path.join(dir, 'phrase.wav');
  execFileSync('espeak-ng', ['-v', 'pt', '-s', '150', '-w', raw, text]);
  execFileSync('sox', [raw, '-r', String(RATE), '-c', '1', '-b', '16', out, 'pad', '0.1', '0.1']);
  return out;
}

async function startSoundServer(kind = 'pulse') {
  const server = new SoundServer(kind);
  try {
    return await server.start();
  } catch (e) {
    await server.stop();
    throw e;
  }
}

// In the enclosing suite: a server of `kind` started before its journeys and
// stopped after them. `used.env` is filled in for the apps by then (pass it
// as a journey's env), `used.server` is the server.
function useSoundServer(kind) {
  const { before, after } = require('node:test');
  const used = { server: null, env: {} };
  before(async () => {
    used.server = await startSoundServer(kind);
    Object.assign(used.env, used.server.env);
  });
  after(async () => {
    if (used.server) await used.server.stop();
  });
  return used;
}

module.exports = { startSoundServer, soundServerKinds, useSoundServer, speakPhrase, RATE };
