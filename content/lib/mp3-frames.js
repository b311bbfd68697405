'use strict';
// Walks the MPEG audio frames of an MP3 file (after any ID3v2 tag) and
// reports what the shipped recordings must be: MPEG-1 Layer III, 128 kbit/s,
// 44 100 Hz, mono, every frame alike, no informational (Xing/Info) frame.
const BITRATES_V1_L3 = [0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320];
const RATES_V1 = [44100, 48000, 32000];

function id3v2Size(buf) {
  if (buf.length < 10 || buf.toString('latin1', 0, 3) !== 'ID3') return 0;
  const size = ((buf[6] & 0x7f) << 21) | ((buf[7] & 0x7f) << 14) | ((buf[8] & 0x7f) << 7) | (buf[9] & 0x7f);
  const footer = buf[5] & 0x10 ? 10 : 0;
  return 10 + size + footer;
}

function scanFrames(buf) {
  const problems = [];
  let pos = id3v2Size(buf);
  let frames = 0;
  while (pos < buf.length) {
    if (pos + 4 > buf.length) { problems.push('trailing bytes at ' + pos); break; }
    const h = buf.readUInt32BE(pos);
    if ((h >>> 21) !== 0x7ff) { problems.push('no frame sync at ' + pos); break; }
    const version = (h >>> 19) & 3; // 3 = MPEG-1
    const layer = (h >>> 17) & 3; // 1 = Layer III
    const bitrate = BITRATES_V1_L3[(h >>> 12) & 15];
    const rate = RATES_V1[(h >>> 10) & 3];
    const padding = (h >>> 9) & 1;
    const mode = (h >>> 6) & 3; // 3 = single channel
    if (version !== 3 || layer !== 1 || bitrate !== 128 || rate !== 44100 || mode !== 3) {
      problems.push('frame ' + frames + ' is not MPEG-1 Layer III 128 kbit/s 44100 Hz mono');
      break;
    }
    // Side info of a mono MPEG-1 frame is 17 bytes; an informational frame
    // carries its tag right after it.
    const sideInfo = 4 + ((h >>> 16) & 1 ? 0 : 2) + 17;
    const marker = buf.toString('latin1', pos + sideInfo, pos + sideInfo + 4);
    if (marker === 'Xing' || marker === 'Info') problems.push('informational frame ' + frames);
    pos += Math.floor((144000 * bitrate) / rate) + padding;
    frames++;
  }
  if (pos > buf.length) problems.push('last frame cut short');
  return { frames, duration: (frames * 1152) / 44100, problems };
}

module.exports = { scanFrames, id3v2Size };
