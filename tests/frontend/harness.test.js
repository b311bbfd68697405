'use strict';
const test = require('node:test');
const assert = require('node:assert');
const { loadApp } = require('./harness');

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
