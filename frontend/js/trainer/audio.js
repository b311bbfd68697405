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

