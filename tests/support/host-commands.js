'use strict';
// The host's command table, as the build writes it (host/tools/command_table.cpp):
// every command the bridge answers, its declared arguments, and the texts the
// host's dispatcher rejects a call with. The fake bridge of the unit tests
// checks calls against it the way the dispatcher does, so a call the host
// would reject fails in the unit tests too, with the host's own words.
const fs = require('node:fs');
const path = require('node:path');

// CTest names the build's table; run by hand, the tests look in the usual
// build folder (`make build`).
function tableFile() {
  return process.env.FALAVIA_COMMAND_TABLE || path.resolve(__dirname, '../../build/host/commands.json');
}

function readHostCommands(file = tableFile()) {
  let table;
  try {
    table = JSON.parse(fs.readFileSync(file, 'utf8'));
  } catch (e) {
    throw new Error(`no host command table at ${file} (${e.message}): build the host first (make build), `
      + 'or name the table in FALAVIA_COMMAND_TABLE');
  }
  const commands = new Map(Object.entries(table.commands));
  return { ...table, commands, has: (name) => commands.has(name) };
}

// A text of the table with each {name} filled in.
function fill(text, values) {
  return text.replace(/\{(\w+)\}/g, (slot, name) => (name in values ? values[name] : slot));
}

// How the dispatcher names a received value in a complaint.
function describe(table, v) {
  let type = 'map';
  if (v === null) type = 'null';
  else if (typeof v === 'boolean') type = 'boolean';
  else if (typeof v === 'string') type = 'string';
  else if (typeof v === 'number') type = Number.isInteger(v) ? 'integer' : 'float';
  else if (Array.isArray(v)) type = 'sequence';
  return fill(table.values[type], { json: JSON.stringify(v) });
}

function fits(v, kind) {
  const isMap = v !== null && typeof v === 'object' && !Array.isArray(v);
  switch (kind) {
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
// command, a map of named arguments, required keys, kinds.
function rejectionOf(table, name, args) {
  const { texts } = table;
  const params = table.commands.get(name);
  if (!params) return fill(texts.not_found, { command: name });
  if (args !== undefined && args !== null && (typeof args !== 'object' || Array.isArray(args))) {
    return fill(texts.not_a_map, { command: name, value: describe(table, args) });
  }
  const invalid = (p, reason) => fill(texts.invalid_args, { arg: p.name, command: name, reason });
  const complaint = (key, p, value) => fill(texts[key], { value: describe(table, value), expected: table.kinds[p.kind] });
  for (const p of params) {
    const present = args && Object.hasOwn(args, p.name) && args[p.name] !== undefined;
    const value = present ? args[p.name] : undefined;
    if (!present || value === null) {
      if (!p.required) continue;
      if (present) return invalid(p, complaint('invalid_type', p, null));
      return invalid(p, fill(texts.missing, { command: name, arg: p.name }));
    }
    if (!fits(value, p.kind)) {
      // An integer outside an integer kind's range is a bad value, not a bad type.
      const key = Number.isInteger(value) && ['U32', 'U64', 'I64'].includes(p.kind) ? 'invalid_value' : 'invalid_type';
      return invalid(p, complaint(key, p, value));
    }
  }
  return null;
}

module.exports = { readHostCommands, rejectionOf };
