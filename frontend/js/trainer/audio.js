'use strict';
// Phrase recordings and effect sounds. A recording's file name is derived from
// the word key alone, so no table links cards to recordings; the content tools
// load this very file to name the files they make.
//
// Owns: the effect players (_effectPlayers) and the object URL of the
// recording on screen (_recording).
// Uses: isMuted (settings.js, when loaded).

// UTF-8 bytes of a string. Lone surrogates become U+FFFD, as a browser's
// encoder does, so every string has one well-defined digest.
function _utf8Bytes(s) {
  const out = [];
  for (let i = 0; i < s.length; i++) {
    let c = s.charCodeAt(i);
    if (c >= 0xd800 && c <= 0xdbff && i + 1 < s.length) {
      const d = s.charCodeAt(i + 1);
      if (d >= 0xdc00 && d <= 0xdfff) {
        c = 0x10000 + ((c - 0xd800) << 10) + (d - 0xdc00);
        i++;
      } else {
        c = 0xfffd;
      }
    } else if (c >= 0xd800 && c <= 0xdfff) {
      c = 0xfffd;
    }
    if (c < 0x80) {
      out.push(c);
    } else if (c < 0x800) {
      out.push(0xc0 | (c >> 6), 0x80 | (c & 0x3f));
    } else if (c < 0x10000) {
      out.push(0xe0 | (c >> 12), 0x80 | ((c >> 6) & 0x3f), 0x80 | (c & 0x3f));
    } else {
      out.push(0xf0 | (c >> 18), 0x80 | ((c >> 12) & 0x3f), 0x80 | ((c >> 6) & 0x3f), 0x80 | (c & 0x3f));
    }
  }
  return out;
}

const _MD5_SHIFTS = [
  7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
  5, 9, 14, 20, 5, 9, 14, 20, 5, 9, 14, 20, 5, 9, 14, 20,
  4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
  6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21,
];
const _MD5_K = (() => {
  const k = [];
  for (let i = 0; i < 64; i++) k.push(Math.floor(Math.abs(Math.sin(i + 1)) * 4294967296) >>> 0);
  return k;
})();

// MD5 (RFC 1321) of the UTF-8 encoding of s, as 32 lower-case hex digits.
function md5(s) {
  const bytes = _utf8Bytes(String(s));
  const bitLen = bytes.length * 8;
  bytes.push(0x80);
  while (bytes.length % 64 !== 56) bytes.push(0);
  // Message length in bits, 64-bit little-endian.
  const lo = bitLen >>> 0;
  const hi = Math.floor(bitLen / 4294967296) >>> 0;
  bytes.push(lo & 0xff, (lo >>> 8) & 0xff, (lo >>> 16) & 0xff, (lo >>> 24) & 0xff);
  bytes.push(hi & 0xff, (hi >>> 8) & 0xff, (hi >>> 16) & 0xff, (hi >>> 24) & 0xff);

  let a0 = 0x67452301, b0 = 0xefcdab89, c0 = 0x98badcfe, d0 = 0x10325476;
  const m = new Array(16);
  for (let off = 0; off < bytes.length; off += 64) {
    for (let j = 0; j < 16; j++) {
      const p = off + j * 4;
      m[j] = (bytes[p] | (bytes[p + 1] << 8) | (bytes[p + 2] << 16) | (bytes[p + 3] << 24)) >>> 0;
    }
    let a = a0, b = b0, c = c0, d = d0;
    for (let i = 0; i < 64; i++) {
      let f, g;
      if (i < 16) { f = (b & c) | (~b & d); g = i; }
      else if (i < 32) { f = (d & b) | (~d & c); g = (5 * i + 1) % 16; }
      else if (i < 48) { f = b ^ c ^ d; g = (3 * i + 5) % 16; }
      else { f = c ^ (b | ~d); g = (7 * i) % 16; }
      const sum = (a + f + _MD5_K[i] + m[g]) >>> 0;
      const rot = ((sum << _MD5_SHIFTS[i]) | (sum >>> (32 - _MD5_SHIFTS[i]))) >>> 0;
      a = d; d = c; c = b;
      b = (b + rot) >>> 0;
    }
    a0 = (a0 + a) >>> 0; b0 = (b0 + b) >>> 0; c0 = (c0 + c) >>> 0; d0 = (d0 + d) >>> 0;
  }
  let hex = '';
  for (const word of [a0, b0, c0, d0]) {
    for (let j = 0; j < 4; j++) hex += ((word >>> (j * 8)) & 0xff).toString(16).padStart(2, '0');
  }
  return hex;
}

// Recording name of a word key, without ".mp3". The character test runs per
// UTF-16 code unit (no "u" flag), so a character outside the BMP gives two "_".
function generateCleanFileName(text) {
  const readable = String(text)
    .toLowerCase()
    .replace(/[^a-z0-9àáâãçéêíóôõú]/g, '_')
    .replace(/^_+|_+$/g, '')
    .slice(0, 30);
  return readable + '_' + md5(text).slice(0, 10);
}

// Whether an asset exists: HEAD request, OK status only. Asked afresh each time.
async function audioFileExists(path) {
  try {
    const res = await fetch(path, { method: 'HEAD' });
    return res.status >= 200 && res.status <= 299;
  } catch (e) {
    return false;
  }
}

// The web view's media engine cannot read the app's own scheme: it hands a
// media address to a player that knows no source for it, and the element
// fails at once. What the page holds in memory plays. So a sound's bytes are
// fetched like every other asset and played from an object URL.
async function assetObjectUrl(path) {
  const res = await fetch(path);
  if (!res.ok) throw new Error(path + ': status ' + res.status);
  return URL.createObjectURL(await res.blob());
}

// The recording of the card on screen, as an object URL: fetched when it is
// first played, released when its card is left. One card is on screen at a
// time, so one entry is enough; it knows the elements it was given to.
let _recording = null; // { path, url: Promise<string>, players: Set }

function recordingObjectUrl(path) {
  if (_recording && _recording.path === path) return _recording.url;
  releaseRecording();
  const entry = { path, url: null, players: new Set() };
  entry.url = assetObjectUrl(path).then((url) => {
    // Left while it was fetched: nothing holds it any more.
    if (_recording !== entry) URL.revokeObjectURL(url);
    return url;
  });
  // A failed fetch is asked afresh on the next play.
  entry.url.catch(() => { if (_recording === entry) _recording = null; });
  _recording = entry;
  return entry.url;
}

// Gives a recording element (its asset path in data-src) the recording's
// bytes, unless it has them and they did not fail. Loading resets the
// playback rate, so the rate chosen for this play is set again afterwards.
async function attachRecordingSource(player) {
  const path = player.getAttribute('data-src');
  if (!path || (player.getAttribute('src') && !player.error)) return;
  if (player.error && _recording && _recording.path === path) {
    // Bytes that failed are fetched afresh; the element stays on its card.
    _recording.players.delete(player);
    releaseRecording();
  }
  const url = await recordingObjectUrl(path);
  const entry = _recording;
  if (!entry || entry.path !== path) return; // its card was left meanwhile
  if (player.getAttribute('src') === url && !player.error) return; // another play gave it meanwhile
  entry.players.add(player);
  const rate = player.playbackRate;
  player.setAttribute('src', url);
  if (player.playbackRate !== rate) player.playbackRate = rate;
}

function releaseRecording() {
  const entry = _recording;
  _recording = null;
  if (!entry) return;
  for (const player of entry.players) retirePlayer(player);
  entry.url.then((url) => URL.revokeObjectURL(url), () => {});
}

// A left card's recording element. The media engine locks the page up for
// good when an element is torn down (emptied, or collected with its card)
// while its source is still being read: the engine's reading thread waits
// on the page's thread, which waits for that thread. A removed element stops
// reading half-way and is collected later. So an element that has not read
// its recording to the end is kept out of sight and plays it to the end
// muted; then it is emptied, which lets its decoder and output go at once.
function retirePlayer(player) {
  if (!player.getAttribute('src')) return;
  if (player.error || player.ended) {
    emptyWhenIdle(player);
    return;
  }
  let holder = document.getElementById('retired-media');
  if (!holder) {
    holder = document.createElement('div');
    holder.id = 'retired-media';
    holder.hidden = true;
    document.body.appendChild(holder);
  }
  const done = () => {
    player.removeEventListener('ended', done);
    player.removeEventListener('error', done);
    emptyWhenIdle(player);
  };
  player.addEventListener('ended', done);
  player.addEventListener('error', done);
  player.removeAttribute('id'); // the next card's element is the tts-player
  player.muted = true;
  holder.appendChild(player);
  try {
    const started = player.play();
    if (started && typeof started.catch === 'function') started.catch(() => {});
  } catch (e) {
    // refused: it stays out of sight, where it is never collected
  }
}

// Emptying a player stops its decoder and output in the page's thread (about
// 10 ms here), so it waits for a moment when the page has nothing to draw:
// never on the answer that leaves the card. Until then the set holds it.
const _playersToEmpty = new Set();

function emptyWhenIdle(player) {
  if (_playersToEmpty.has(player)) return;
  _playersToEmpty.add(player);
  whenIdle(() => {
    _playersToEmpty.delete(player);
    emptyPlayer(player);
    if (player.parentNode && player.parentNode.id === 'retired-media') player.remove();
  });
}

// Runs `fn` when the page is idle, or within a second at the latest.
function whenIdle(fn) {
  if (typeof requestIdleCallback === 'function') requestIdleCallback(fn, { timeout: 1000 });
  else setTimeout(fn, 0);
}

function emptyPlayer(player) {
  try {
    player.pause();
    player.removeAttribute('src');
    player.load();
  } catch (e) {
    // nothing more to let go of
  }
}

// One player per effect sound, made once and replayed: giving a media element
// its source is slow in the web view (it blocks the page while a player is
// built), replaying one that has it is not. The map holds the promise of the
// player while its bytes are fetched.
const EFFECT_SOUNDS = ['correct', 'wrong', 'finish'];
const _effectPlayers = new Map();

function effectPlayer(name) {
  let made = _effectPlayers.get(name);
  if (!made) {
    made = assetObjectUrl('sounds/' + name + '.wav').then((url) => {
      const player = new Audio(url);
      player.volume = 0.5;
      return player;
    });
    // A sound that could not be had is tried again when next asked for.
    made.catch(() => { if (_effectPlayers.get(name) === made) _effectPlayers.delete(name); });
    _effectPlayers.set(name, made);
  }
  return made;
}

// Makes the effect players ahead of the first answer, one per idle moment, so
// that their cost never lands on an answer. Nothing to make while muted: a
// sound played later makes its own player then.
function prepareEffectSounds() {
  const step = (i) => {
    if (i >= EFFECT_SOUNDS.length) return;
    whenIdle(() => {
      let made;
      try {
        if (effectsMuted()) return;
        made = effectPlayer(EFFECT_SOUNDS[i]);
      } catch (e) {
        return; // no player now: playSound tries again when it is needed
      }
      made.then(() => step(i + 1), () => {});
    });
  };
  step(0);
}

// The settings module, which holds the mute switch, is optional: without it
// the effects always play.
function effectsMuted() {
  return typeof isMuted === 'function' && isMuted();
}

// Plays an effect sound once from its start. Never fails towards the caller:
// a missing file, a refused start or a broken player means silence. Different
// sounds overlap; the same sound asked for again starts over. A sound asked
// for before its bytes are in plays as soon as they are.
function playSound(name) {
  try {
    if (effectsMuted()) return;
    effectPlayer(name).then((player) => {
      player.volume = 0.5;
      if (player.currentTime !== 0) player.currentTime = 0;
      return player.play();
    }).catch(() => {});
  } catch (e) {
    // silence
  }
}
