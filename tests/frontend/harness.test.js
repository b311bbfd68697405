'use strict';
const test = require('node:test');
const assert = require('node:assert');
const { loadApp, FRONTEND } = require('./harness');

test('harness serves assets, answers bridge calls and fakes the clock', async () => {
  const app = loadApp({ files: { 'app_data.json': '{"a":1}' }, now: Date.UTC(2026, 0, 2) });
  await app.ready;
  const w = app.window;
  assert.equal(await w.falavia.invoke('read_data_file', { filename: 'app_data.json' }), '{"a":1}');
  await assert.rejects(w.falavia.invoke('read_data_file', { filename: 'x.json' }), /os error 2/);
  const res = await w.fetch('index.html');
  assert.equal(res.status, 200);
  assert.equal((await w.fetch('data/nothing.json', { method: 'HEAD' })).status, 404);
  assert.equal(new w.Date().toISOString(), '2026-01-02T00:00:00.000Z');
  assert.match(app.document.querySelector('meta[name="falavia-vendor-origin"]').content, /^https:\/\//);
  app.close();
});

test('the fake bridge refuses what the host would refuse, with the host\'s text', async (t) => {
  const app = loadApp();
  t.after(() => app.close());
  await app.ready;
  const invoke = (name, args) => app.window.falavia.invoke(name, args);
  const cases = [
    ['write_data_file', { filename: 'app_data.json', contents: { a: 1 } },
      'invalid args `contents` for command `write_data_file`: invalid type: map, expected a string'],
    ['read_data_file', {}, 'invalid args `filename` for command `read_data_file`: command read_data_file missing required key filename'],
    ['resize_window', { width: -1, height: 600 }, 'invalid args `width` for command `resize_window`: invalid value: integer `-1`, expected u32'],
    ['open_url', { url: null }, 'invalid args `url` for command `open_url`: invalid type: null, expected a string'],
    ['plugin:updater|download_and_install', { rid: 1 },
      'invalid args `onEvent` for command `plugin:updater|download_and_install`: command plugin:updater|download_and_install missing required key onEvent'],
    ['remove_data_file', { filename: 'x' }, 'command remove_data_file not found'],
  ];
  for (const [name, args, text] of cases) {
    await assert.rejects(invoke(name, args), (e) => e === text, name);
  }
  // What the host runs, the fake runs.
  assert.equal(await invoke('write_data_file', { filename: 'a.json', contents: '[]' }), null);
  assert.equal(await invoke('resize_window', { width: 800, height: 600 }), null);
});

test('every command the front end calls is in the host\'s table', () => {
  const fs = require('node:fs');
  const path = require('node:path');
  const { readHostCommands } = require('../support/host-commands');
  const table = readHostCommands();
  const sources = ['index.html', ...fs.readdirSync(path.join(FRONTEND, 'js'), { recursive: true })
    .filter((f) => f.endsWith('.js')).map((f) => path.join('js', f))];
  const called = new Set();
  for (const file of sources) {
    const text = fs.readFileSync(path.join(FRONTEND, file), 'utf8');
    for (const [, name] of text.matchAll(/\.invoke\(\s*'([^']+)'/g)) called.add(name);
  }
  assert.ok(called.size >= 6, [...called].join(', '));
  for (const name of called) assert.ok(table.has(name), name);
});
