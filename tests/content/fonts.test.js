'use strict';
// Checks over the shipped web fonts: four WOFF2 files of CFF outlines that
// hold every character the interface, the catalogue and the decks show, and
// the letters a learner types. The fonts are cut to the Latin script (see
// content/fonts/README.md); a cut too far would quietly draw some text in a
// system font, which only this check would notice.
const { test, describe } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const zlib = require('node:zlib');

const FRONTEND = path.join(__dirname, '..', '..', 'frontend');
const FONTS = ['Regular', 'Medium', 'SemiBold', 'Bold'].map(
  (w) => path.join(FRONTEND, 'fonts', `Inter18pt-${w}.woff2`));

// Characters the views use that Inter never had: the system's emoji font
// draws them (interface marks written as emoji).
const DRAWN_BY_EMOJI_FONT = new Set([0x2139, 0x23f3, 0x23f8, 0x2696, 0x2699, 0x2753, 0x2b50, 0xfe0f]);

// WOFF2 (W3C WOFF File Format 2.0): the table directory, then one Brotli
// stream holding the tables one after another.
function readBase128(buf, at) {
  let value = 0;
  for (let i = 0; i < 5; i++) {
    const byte = buf[at.pos++];
    value = value * 128 + (byte & 0x7f);
    if (!(byte & 0x80)) return value;
  }
  throw new Error('bad UIntBase128');
}

const KNOWN_TAGS = ['cmap', 'head', 'hhea', 'hmtx', 'maxp', 'name', 'OS/2', 'post', 'cvt ',
  'fpgm', 'glyf', 'loca', 'prep', 'CFF ', 'VORG', 'EBDT', 'EBLC', 'gasp', 'hdmx', 'kern',
  'LTSH', 'PCLT', 'VDMX', 'vhea', 'vmtx', 'BASE', 'GDEF', 'GPOS', 'GSUB'];

function woff2Tables(file) {
  const buf = fs.readFileSync(file);
  assert.equal(buf.toString('latin1', 0, 4), 'wOF2', `${file}: not WOFF2`);
  const flavor = buf.toString('latin1', 4, 8);
  const numTables = buf.readUInt16BE(12);
  const compressedSize = buf.readUInt32BE(20);
  const at = { pos: 48 };
  const dir = [];
  for (let i = 0; i < numTables; i++) {
    const flags = buf[at.pos++];
    const tag = (flags & 0x3f) === 0x3f
      ? buf.toString('latin1', at.pos, (at.pos += 4)) : KNOWN_TAGS[flags & 0x3f];
    const version = flags >> 6;
    let length = readBase128(buf, at);
    const transformed = tag === 'glyf' || tag === 'loca' ? version !== 3 : version !== 0;
    if (transformed) length = readBase128(buf, at);
    dir.push({ tag, length });
  }
  const data = zlib.brotliDecompressSync(buf.subarray(at.pos, at.pos + compressedSize));
  const tables = {};
  let offset = 0;
  for (const { tag, length } of dir) {
    tables[tag] = data.subarray(offset, offset + length);
    offset += length;
  }
  return { flavor, tables };
}

// The code points of a cmap table's Unicode subtable (format 12, else 4).
function cmapCodePoints(cmap) {
  const subtables = [];
  for (let i = 0; i < cmap.readUInt16BE(2); i++) {
    const offset = cmap.readUInt32BE(4 + i * 8 + 4);
    subtables.push({ format: cmap.readUInt16BE(offset), offset });
  }
  const points = new Set();
  const full = subtables.find((s) => s.format === 12);
  if (full) {
    const groups = cmap.readUInt32BE(full.offset + 12);
    for (let g = 0; g < groups; g++) {
      const base = full.offset + 16 + g * 12;
      for (let c = cmap.readUInt32BE(base); c <= cmap.readUInt32BE(base + 4); c++) points.add(c);
    }
    return points;
  }
  const bmp = subtables.find((s) => s.format === 4);
  const segments = cmap.readUInt16BE(bmp.offset + 6) / 2;
  const ends = bmp.offset + 14;
  const starts = ends + segments * 2 + 2;
  for (let s = 0; s < segments; s++) {
    const end = cmap.readUInt16BE(ends + s * 2);
    for (let c = cmap.readUInt16BE(starts + s * 2); c <= end && c !== 0xffff; c++) points.add(c);
  }
  return points;
}

// Every character of the page, the scripts (catalogue, marks written as
// escapes) and the deck files, outside ASCII controls.
function charactersShown() {
  const files = [path.join(FRONTEND, 'index.html')];
  const walk = (dir, ext) => {
    for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
      const full = path.join(dir, entry.name);
      if (entry.isDirectory()) walk(full, ext);
      else if (entry.name.endsWith(ext)) files.push(full);
    }
  };
  walk(path.join(FRONTEND, 'js'), '.js');
  walk(path.join(FRONTEND, 'data', 'flashcards'), '.json');
  const chars = new Set();
  for (const file of files) {
    const text = fs.readFileSync(file, 'utf8')
      .replace(/\\u\{([0-9a-fA-F]+)\}|\\u([0-9a-fA-F]{4})|&#x([0-9a-fA-F]+);/g,
        (_, a, b, c) => String.fromCodePoint(parseInt(a || b || c, 16)));
    for (const ch of text) {
      const cp = ch.codePointAt(0);
      if (cp >= 0x20) chars.add(cp);
    }
  }
  return chars;
}

// What a learner may type into the personal list or the writing exercise.
function typedLetters() {
  const letters = new Set();
  for (let cp = 0x20; cp <= 0x17f; cp++) {
    // U+0149 is a deprecated compatibility letter Inter has never drawn.
    if ((cp < 0x7f || cp >= 0xa0) && cp !== 0x149) letters.add(cp);
  }
  for (const cp of [0x218, 0x219, 0x21a, 0x21b, 0x1e9e, 0x20ac, 0x2013, 0x2014, 0x2026]) letters.add(cp);
  return letters;
}

const hex = (cp) => 'U+' + cp.toString(16).toUpperCase().padStart(4, '0');

describe('web fonts', () => {
  const fonts = FONTS.map((file) => ({ file: path.basename(file), ...woff2Tables(file) }));

  test('each is a WOFF2 file of CFF outlines with the tables text needs', () => {
    for (const { file, flavor, tables } of fonts) {
      assert.equal(flavor, 'OTTO', file);
      for (const tag of ['cmap', 'head', 'hmtx', 'CFF ', 'GPOS', 'GSUB', 'name']) {
        assert.ok(tables[tag] && tables[tag].length > 0, `${file}: no ${tag} table`);
      }
    }
  });

  test('every character shown or typed is in all four fonts, bar the emoji marks', () => {
    const wanted = new Set([...charactersShown(), ...typedLetters()]);
    for (const { file, tables } of fonts) {
      const have = cmapCodePoints(tables.cmap);
      const missing = [...wanted].filter((cp) => cp < 0x1f000 && !DRAWN_BY_EMOJI_FONT.has(cp)
        && !have.has(cp));
      assert.deepEqual(missing.map(hex), [], `${file} lacks characters the app shows`);
    }
  });

  test('the fonts are cut to the Latin script', () => {
    for (const { file, tables } of fonts) {
      const have = cmapCodePoints(tables.cmap);
      assert.ok(!have.has(0x3b1) && !have.has(0x430), `${file} still holds Greek or Cyrillic`);
    }
  });
});
