'use strict';
// The host's command table, read from the host's own source: every command
// the bridge answers, with its declared arguments. The fake bridge of the
// unit tests checks calls against it the way the host's dispatcher does, so
// a call the host would reject fails in the unit tests too, and the two
// cannot drift: there is no second, hand-written copy of the table.
const fs = require('node:fs');
const path = require('node:path');

const HOST_SRC = path.resolve(__dirname, '../../host/src');
// The files that register commands, and the header naming the updater's.
const SOURCES = ['commands/host_commands.cpp', 'updater/service.cpp'];
const NAMES_HEADER = 'updater/commands.h';

// {"name", Arg::Type} or {"name", Arg::Type, false}
const PARAM = /\{"(\w+)",\s*Arg::(\w+)(?:,\s*(true|false))?\}/g;

function parseParams(text) {
  return [...text.matchAll(PARAM)].map(([, name, type, required]) => ({ name, type, required: required !== 'false' }));
}

// The text of a brace-balanced list starting at text[start] === '{'.
function bracedAt(text, start) {
  let depth = 0;
  for (let i = start; i < text.length; i++) {
    if (text[i] === '{') depth++;
    else if (text[i] === '}' && --depth === 0) return text.slice(start, i + 1);
  }
  throw new Error('unbalanced braces in the host command table');
}

function readHostCommands() {
  const read = (rel) => fs.readFileSync(path.join(HOST_SRC, rel), 'utf8');
  const constants = new Map();
  for (const [, name, value] of read(NAMES_HEADER).matchAll(/(k\w+)\s*=\s*"([^"]+)"/g)) constants.set(name, value);

  const table = new Map();
  for (const rel of SOURCES) {
    const text = read(rel);
    // Named parameter lists shared by several commands.
    const lists = new Map();
    for (const m of text.matchAll(/std::vector<Param>\s+(\w+)\s*=\s*\{/g)) {
      lists.set(m[1], parseParams(bracedAt(text, m.index + m[0].length - 1)));
    }
    // registry.add("name", {...}, …), registry.add_async(…), or add(kName, {...} | list)
    for (const m of text.matchAll(/\badd(?:_async)?\(\s*(?:"([^"]+)"|(k\w+))\s*,\s*(\{|\w+)/g)) {
      const name = m[1] || constants.get(m[2]);
      if (!name) continue;
      const params = m[3] === '{'
        ? parseParams(bracedAt(text, m.index + m[0].length - 1))
        : lists.get(m[3]);
      if (!params) continue;
      table.set(name, params);
    }
  }
  if (!table.has('read_data_file') || !table.has('plugin:updater|check')) {
    throw new Error('the host command table could not be read from ' + HOST_SRC);
  }
  return table;
}

// How the dispatcher names a received value in a type complaint.
function describe(v) {
  if (v === null) return 'null';
  if (typeof v === 'boolean') return 'boolean `' + v + '`';
  if (typeof v === 'string') return 'string ' + JSON.stringify(v);
  if (typeof v === 'number') return (Number.isInteger(v) ? 'integer `' : 'floating point `') + v + '`';
  if (Array.isArray(v)) return 'sequence';
  if (typeof v === 'object') return 'map';
  return 'value';
}

const EXPECTED = {
  Text: 'a string', Bool: 'a boolean', U32: 'u32', U64: 'u64', I64: 'i64', Number: 'a number',
  Object: 'a map', Array: 'a sequence', Channel: 'a channel', Any: 'any value',
};

function fits(v, type) {
  const isMap = v !== null && typeof v === 'object' && !Array.isArray(v);
  switch (type) {
    case 'Any': return true;
    case 'Text': return typeof v === 'string';
    case 'Bool': return typeof v === 'boolean';
    case 'Number': return typeof v === 'number';
    case 'Object': return isMap;
    case 'Array': return Array.isArray(v);
    case 'U32': return Number.isInteger(v) && v >= 0 && v <= 0xffffffff;
    case 'U64': return Number.isInteger(v) && v >= 0;
    case 'I64': return Number.isInteger(v);
    // A channel reaches the host as {"__channel": id}.
    case 'Channel': {
      const json = isMap && typeof v.toJSON === 'function' ? v.toJSON() : v;
      return json !== null && typeof json === 'object' && Object.keys(json).length === 1
        && Number.isInteger(json.__channel) && json.__channel >= 0;
    }
    default: return false;
  }
}

// The dispatcher's rejection text for a call, or null when the host would
// run it. Arguments are checked as the dispatcher checks them: unknown
// command, a map of named arguments, required keys, types.
function rejectionOf(table, name, args) {
  const params = table.get(name);
  if (!params) return 'command ' + name + ' not found';
  if (args !== undefined && args !== null && (typeof args !== 'object' || Array.isArray(args))) {
    return 'invalid args for command `' + name + '`: invalid type: ' + describe(args) + ', expected a map of named arguments';
  }
  for (const p of params) {
    const present = args && Object.hasOwn(args, p.name) && args[p.name] !== undefined;
    const value = present ? args[p.name] : undefined;
    if (!present || value === null) {
      if (!p.required) continue;
      if (present) return 'invalid args `' + p.name + '` for command `' + name + '`: invalid type: null, expected ' + EXPECTED[p.type];
      return 'invalid args `' + p.name + '` for command `' + name + '`: command ' + name + ' missing required key ' + p.name;
    }
    if (!fits(value, p.type)) {
      // An integer outside an integer type's range is a bad value, not a bad type.
      const kind = Number.isInteger(value) && ['U32', 'U64', 'I64'].includes(p.type) ? 'invalid value: ' : 'invalid type: ';
      return 'invalid args `' + p.name + '` for command `' + name + '`: ' + kind + describe(value) + ', expected ' + EXPECTED[p.type];
    }
  }
  return null;
}

module.exports = { readHostCommands, rejectionOf };
