'use strict';
const test = require('node:test');
const assert = require('node:assert');
const { openApp } = require('./harness');

const DOC = 'app_data.json';
const LIST = 'user_custom.json';

test('first start: every read gives its default and writes nothing', async () => {
  const app = await openApp();
  const w = app.window;
  assert.deepEqual(JSON.parse(JSON.stringify(await w.loadAllWordProgress('flash'))), {});
  assert.deepEqual(JSON.parse(JSON.stringify(await w.loadAllWordProgress('write'))), {});
  assert.equal(await w.loadSession('a1', 10), null);
  assert.deepEqual(JSON.parse(JSON.stringify(await w.loadDeckOrder())), {});
  assert.deepEqual(JSON.parse(JSON.stringify(await w.loadCustomList())), []);
  assert.deepEqual(JSON.parse(JSON.stringify(await w.loadData())), {});
  assert.equal(app.bridge.callsOf('write_data_file').length, 0);
  assert.ok(app.console.some((l) => l.text.startsWith('fs: detected')));
  app.close();
});

test('the first change writes compact JSON holding only what it set, non-ASCII as itself', async () => {
  const app = await openApp();
  await app.window.saveWordProgress('Olá, tudo bem?', 1, 1765879260);
  assert.equal(app.bridge.files[DOC], '{"word_progress":{"Olá, tudo bem?":{"lvl":1,"next":1765879260}}}');
  const writes = app.bridge.callsOf('write_data_file');
  assert.equal(writes.length, 1);
  assert.deepEqual(Object.keys(writes[0].args), ['filename', 'contents']);
  assert.equal(writes[0].args.filename, DOC);
  app.close();
});

test('the mode selects the progress store: only exactly "write" is the writing store', async () => {
  const cases = [
    ['write', 'word_progress_write'],
    ['flash', 'word_progress'],
    [undefined, 'word_progress'],
    ['WRITE', 'word_progress'],
    ['other', 'word_progress'],
  ];
  for (const [mode, store] of cases) {
    const app = await openApp({ files: { [DOC]: '{"keep":true}' } });
    const w = app.window;
    await w.saveWordProgress('casa', 2, 99, mode);
    const doc = app.bridge.json(DOC);
    assert.deepEqual(Object.keys(doc), ['keep', store], `mode ${mode}`);
    assert.deepEqual(doc[store], { casa: { lvl: 2, next: 99 } });
    assert.deepEqual(JSON.parse(JSON.stringify(await w.loadAllWordProgress(mode))), { casa: { lvl: 2, next: 99 } });
    app.close();
  }
});

test('session keys, and session records saved, loaded and cleared', async () => {
  const app = await openApp({ files: { [DOC]: '{"z":1,"word_progress":{"a":{"lvl":0,"next":0}}}' } });
  const w = app.window;
  for (const [args, key] of [
    [['a1', 10], 'fv_session:a1:10:flash'],
    [['a1', 20, 'write'], 'fv_session:a1:20:write'],
    [['user_custom', 3, 'flash'], 'fv_session:user_custom:3:flash'],
  ]) assert.equal(w.getSessionKey(...args), key);

  const session = { cardIds: ['Bom dia', 'Olá'], history: ['Bom dia'], ignore: [] };
  await w.saveSession('a1', 20, session, 'write');
  assert.equal(app.bridge.files[DOC],
    '{"z":1,"word_progress":{"a":{"lvl":0,"next":0}},"fv_session:a1:20:write":{"cardIds":["Bom dia","Olá"],"history":["Bom dia"],"ignore":[]}}');
  assert.deepEqual(JSON.parse(JSON.stringify(await w.loadSession('a1', 20, 'write'))), session);
  assert.equal(await w.loadSession('a1', 20), null, 'flash session is a different key');

  await w.clearSession('a1', 20, 'write');
  assert.equal(app.bridge.files[DOC], '{"z":1,"word_progress":{"a":{"lvl":0,"next":0}}}');
  app.close();
});

test('clearSession writes the document even when the session was never saved', async () => {
  const app = await openApp({ files: { [DOC]: '{"b":2,"a":1}' } });
  await app.window.clearSession('a1', 10);
  assert.equal(app.bridge.callsOf('write_data_file').length, 1);
  assert.equal(app.bridge.files[DOC], '{"b":2,"a":1}');
  app.close();

  const fresh = await openApp();
  await fresh.window.clearSession('a1', 10);
  assert.equal(fresh.bridge.files[DOC], '{}');
  fresh.close();
});

test('deck order and personal word list', async () => {
  const app = await openApp({ files: { [DOC]: '{"word_progress":{}}' } });
  const w = app.window;
  await w.saveDeckOrder({ compras: 0, a1: 1 });
  assert.equal(app.bridge.files[DOC], '{"word_progress":{},"fv_deck_order":{"compras":0,"a1":1}}');
  assert.deepEqual(JSON.parse(JSON.stringify(await w.loadDeckOrder())), { compras: 0, a1: 1 });
  await w.saveCustomList(['Obrigado', 'Pão']);
  assert.equal(app.bridge.files[LIST], '["Obrigado","Pão"]');
  assert.deepEqual(JSON.parse(JSON.stringify(await w.loadCustomList())), ['Obrigado', 'Pão']);
  app.close();
});

test('full reset: progress, sessions and deck order go; theme, language, word list and other members stay', async () => {
  const doc = {
    word_progress: { a: { lvl: 5, next: 1 } },
    fv_session_other: 1,
    'fv_session:a1:10:flash': { cardIds: [], history: [], ignore: [] },
    word_progress_write: { a: { lvl: 1, next: 2 } },
    'fv_session:compras:all:write': { cardIds: [], history: [], ignore: [] },
    fv_deck_order: { a1: 0 },
  };
  const storage = {
    fv_theme: 'light', fv_lang: 'fr', fv_user_custom: '[]',
    fv_streak: '{"count":3,"lastDate":"2026-12-15"}', fv_settings: '{"muted":true}',
  };
  const app = await openApp({ files: { [DOC]: JSON.stringify(doc), [LIST]: '["Olá"]' }, storage });
  const w = app.window;
  await w.resetAllProgress();
  assert.equal(app.bridge.files[DOC], '{"fv_session_other":1}');
  assert.equal(app.bridge.files[LIST], '["Olá"]');
  const ls = w.localStorage;
  assert.equal(ls.getItem('fv_theme'), 'light');
  assert.equal(ls.getItem('fv_lang'), 'fr');
  for (const key of ['fv_user_custom', 'fv_streak', 'fv_settings']) assert.equal(ls.getItem(key), null, key);
  app.close();

  const empty = await openApp({ files: { [DOC]: JSON.stringify({ word_progress: {}, fv_deck_order: {} }) } });
  await empty.window.resetAllProgress();
  assert.equal(empty.bridge.files[DOC], '{}');
  empty.close();
});

test('a full reset whose write fails keeps the document and the browser keys', async () => {
  const storage = { fv_user_custom: '[]', fv_streak: '{"count":3,"lastDate":null}', fv_settings: '{"muted":true}' };
  const app = await openApp({ files: { [DOC]: '{"word_progress":{"a":{"lvl":1,"next":0}}}' }, storage });
  app.bridge.fail.write_data_file = 'write: No space left on device (os error 28)';
  await assert.rejects(app.window.resetAllProgress(), (e) => e === 'write: No space left on device (os error 28)');
  assert.equal(app.bridge.files[DOC], '{"word_progress":{"a":{"lvl":1,"next":0}}}');
  for (const [k, v] of Object.entries(storage)) assert.equal(app.window.localStorage.getItem(k), v);
  app.close();
});

test('unreadable or wrongly shaped files read as the defaults, and the next change replaces them', async () => {
  const cases = [
    ['not JSON', '{"word_progress":', '[oops'],
    ['empty file', '', ''],
    ['array', '[1,2,3]', '{"a":1}'],
    ['null', 'null', 'null'],
    ['number', '42', '7'],
    ['string', '"text"', '"Olá"'],
  ];
  for (const [name, docText, listText] of cases) {
    const app = await openApp({ files: { [DOC]: docText, [LIST]: listText } });
    const w = app.window;
    assert.deepEqual(JSON.parse(JSON.stringify(await w.loadAllWordProgress())), {}, name);
    assert.equal(await w.loadSession('a1', 10), null, name);
    assert.deepEqual(JSON.parse(JSON.stringify(await w.loadDeckOrder())), {}, name);
    assert.deepEqual(JSON.parse(JSON.stringify(await w.loadCustomList())), [], name);
    await w.saveWordProgress('casa', 1, 60);
    assert.equal(app.bridge.files[DOC], '{"word_progress":{"casa":{"lvl":1,"next":60}}}', name);
    app.close();
  }
});

test('a progress store or deck order of the wrong shape is replaced, not written into', async () => {
  const app = await openApp({ files: { [DOC]: '{"word_progress":[1],"fv_deck_order":"x"}' } });
  const w = app.window;
  assert.deepEqual(JSON.parse(JSON.stringify(await w.loadAllWordProgress())), {});
  assert.deepEqual(JSON.parse(JSON.stringify(await w.loadDeckOrder())), {});
  await w.saveWordProgress('casa', 1, 60);
  assert.equal(app.bridge.files[DOC], '{"word_progress":{"casa":{"lvl":1,"next":60}},"fv_deck_order":"x"}');
  app.close();
});

test('a host read error reads as the default; a host write error reaches the caller', async () => {
  const app = await openApp({ files: { [DOC]: '{"word_progress":{"a":{"lvl":1,"next":0}}}' } });
  const w = app.window;
  app.bridge.fail.read_data_file = 'read: Permission denied (os error 13)';
  assert.deepEqual(JSON.parse(JSON.stringify(await w.loadAllWordProgress())), {});
  delete app.bridge.fail.read_data_file;
  app.bridge.fail.write_data_file = 'write: Permission denied (os error 13)';
  await assert.rejects(w.saveDeckOrder({ a1: 0 }), (e) => e === 'write: Permission denied (os error 13)');
  await assert.rejects(w.saveCustomList(['x']), (e) => e === 'write: Permission denied (os error 13)');
  app.close();
});

test('plain browser: data files live under fv_app_ + file name', async () => {
  const app = await openApp({
    runtime: 'browser',
    storage: { 'fv_app_user_custom.json': '["Olá"]', 'fv_app_app_data.json': '' },
  });
  const w = app.window;
  assert.equal(w.getRuntime(), 'browser');
  assert.ok(app.console.some((l) => l.text.startsWith('fs: detected') && /browser/.test(l.text)));
  assert.deepEqual(JSON.parse(JSON.stringify(await w.loadData())), {}, 'empty entry is the default');
  assert.deepEqual(JSON.parse(JSON.stringify(await w.loadCustomList())), ['Olá']);
  await w.saveWordProgress('casa', 1, 60, 'write');
  assert.equal(w.localStorage.getItem('fv_app_app_data.json'), '{"word_progress_write":{"casa":{"lvl":1,"next":60}}}');
  await w.saveCustomList([]);
  assert.equal(w.localStorage.getItem('fv_app_user_custom.json'), '[]');
  assert.equal(app.bridge.calls.length, 0);
  app.close();
});

test('mobile shell: data files go through its text file service', async () => {
  const files = { 'app_data.json': '{"fv_deck_order":{"a1":0}}' };
  const app = await openApp({
    runtime: 'browser',
    beforeParse(window) {
      window.FalaviaMobile = {
        fs: {
          async readTextFile(name) {
            if (!(name in files)) throw new Error('not found');
            return files[name];
          },
          async writeTextFile(name, text) { files[name] = text; },
        },
      };
    },
  });
  const w = app.window;
  assert.equal(w.getRuntime(), 'mobile');
  assert.deepEqual(JSON.parse(JSON.stringify(await w.loadDeckOrder())), { a1: 0 });
  assert.deepEqual(JSON.parse(JSON.stringify(await w.loadCustomList())), []);
  await w.saveCustomList(['Olá']);
  assert.equal(files['user_custom.json'], '["Olá"]');
  assert.equal(w.localStorage.getItem('fv_app_user_custom.json'), null);
  app.close();
});

test('overlapping changes of one file are serialised: none is lost', async () => {
  const session = { cardIds: ['a', 'b'], history: [], ignore: [] };
  const app = await openApp({
    files: { [DOC]: JSON.stringify({ 'fv_session:a1:10:flash': session }) },
  });
  const w = app.window;
  // An abort deletes its session without waiting; the next save follows at once.
  w.clearSession('a1', 10);
  await w.saveWordProgress('a', 1, 60);
  assert.deepEqual(app.bridge.json(DOC), { word_progress: { a: { lvl: 1, next: 60 } } });

  // Many un-awaited changes at once all land, in the order they were made.
  const pending = [];
  for (let i = 0; i < 5; i++) pending.push(w.saveWordProgress('w' + i, i, i));
  pending.push(w.saveSession('a1', 20, session));
  await Promise.all(pending);
  const doc = app.bridge.json(DOC);
  assert.deepEqual(Object.keys(doc.word_progress), ['a', 'w0', 'w1', 'w2', 'w3', 'w4']);
  assert.deepEqual(doc['fv_session:a1:20:flash'], session);

  // A read made after an un-awaited change sees that change.
  w.clearSession('a1', 20);
  assert.equal(await w.loadSession('a1', 20), null);

  // Whole-document writes take their turn too, with the content of the moment they were asked for.
  w.saveWordProgress('late', 1, 1);
  const replacement = { fv_deck_order: { a1: 0 } };
  const written = w.saveData(replacement);
  replacement.fv_deck_order.a1 = 9;
  await written;
  assert.equal(app.bridge.files[DOC], '{"fv_deck_order":{"a1":0}}');
  w.saveCustomList(['a']);
  await w.saveCustomList(['a', 'b']);
  assert.equal(app.bridge.files[LIST], '["a","b"]');
  app.close();
});

test('a failed change does not hold up the changes queued after it', async () => {
  const app = await openApp({ files: { [DOC]: '{}' } });
  const w = app.window;
  let failNext = true;
  app.bridge.handlers.write_data_file = ({ filename, contents }, bridge) => {
    if (failNext) {
      failNext = false;
      throw 'write: Input/output error (os error 5)';
    }
    bridge.files[filename] = contents;
    return null;
  };
  const first = w.saveWordProgress('a', 1, 1);
  const second = w.saveWordProgress('b', 2, 2);
  await assert.rejects(first, (e) => e === 'write: Input/output error (os error 5)');
  await second;
  assert.deepEqual(app.bridge.json(DOC), { word_progress: { b: { lvl: 2, next: 2 } } });
  app.close();
});
