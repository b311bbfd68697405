'use strict';
// The host's part of the window: title, the embedded asset set over the app
// scheme, and the command bridge.
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { journey } = require('./lib/journey');

journey('the window is titled Falavia and shows the embedded index.html', async (app) => {
  assert.equal(await app.title(), 'Falavia');
  assert.equal(await app.url(), 'falavia://localhost/index.html');
  const origin = await app.exec(
    () => document.querySelector('meta[name="falavia-vendor-origin"]').content);
  assert.match(origin, /^https:\/\//);
  assert.equal(typeof (await app.exec(() => typeof window.falavia.invoke)), 'string');
  assert.ok(await app.exec(() => Object.isFrozen(window.falavia)));
  // The page's console reaches the harness (printed when a journey fails).
  await app.exec(() => console.log('console-marker-42'));
  await app.waitFor(() => app.output().includes('console-marker-42'), { message: 'console line' });
});

journey('assets are served with status, type and length; missing ones give 404', async (app) => {
  const probe = await app.execAsync(async () => {
    const out = {};
    for (const [method, url] of [['GET', 'index.html?x=1'], ['HEAD', 'index.html'], ['GET', '/'],
      ['GET', 'data/audio/nothing_here.mp3'], ['HEAD', 'data/audio/nothing_here.mp3'],
      ['GET', 'data/flashcards/']]) {
      const r = await fetch(url, { method });
      const body = await r.arrayBuffer();
      out[`${method} ${url}`] = {
        status: r.status,
        type: r.headers.get('content-type'),
        length: r.headers.get('content-length'),
        body: body.byteLength,
      };
    }
    return out;
  });
  const get = probe['GET index.html?x=1'];
  assert.equal(get.status, 200);
  assert.equal(get.type, 'text/html');
  assert.ok(get.body > 0);
  const head = probe['HEAD index.html'];
  assert.equal(head.status, 200);
  assert.equal(head.body, 0);
  assert.equal(Number(head.length), get.body);
  assert.equal(probe['GET /'].status, 200);
  assert.equal(probe['GET data/audio/nothing_here.mp3'].status, 404);
  assert.equal(probe['HEAD data/audio/nothing_here.mp3'].status, 404);
  assert.equal(probe['GET data/flashcards/'].status, 404);
});

// Real files of the shipped set, picked from the folder so that renamed
// content does not break the journey.
function shipped(folder, pattern) {
  const dir = path.join(__dirname, '..', '..', 'frontend', folder);
  const name = fs.existsSync(dir) && fs.readdirSync(dir).find((f) => pattern.test(f));
  return name ? `${folder}/${name}` : null;
}

journey('shipped files are served with their content types', async (app) => {
  const cases = [
    [shipped('data/audio', /[^\x00-\x7f].*\.mp3$/), 'audio/mpeg'],  // composed letters, percent-encoded
    [shipped('fonts', /\.woff2$/), 'application/font-woff'],
    [shipped('js', /\.js$/), 'text/javascript'],
    [shipped('data/flashcards', /\.json$/), 'application/json'],
    [shipped('scss', /\.scss$/), 'text/html'],
    [shipped('sounds', /\.wav$/), 'audio/x-wav'],
    // compiled from scss/main.scss at build time
    [shipped('scss', /^main\.scss$/) && 'scss/main.css', 'text/css'],
  ].filter(([file]) => file);
  const types = await app.execAsync(async (files) => {
    const out = [];
    for (const file of files) {
      const r = await fetch(file.split('/').map(encodeURIComponent).join('/'), { method: 'HEAD' });
      out.push([r.status, r.headers.get('content-type')]);
    }
    return out;
  }, cases.map(([file]) => file));
  cases.forEach(([file, type], i) => assert.deepEqual(types[i], [200, type], file));
});

journey('a bridge call writes a data file that is then on disk and reads back', async (app) => {
  const text = '{"word_progress":{"Pão":{"lvl":1,"next":0}}}';
  assert.deepEqual(await app.invoke('write_data_file', { filename: 'app_data.json', contents: text }),
    { ok: null });
  assert.equal(app.readDataFile('app_data.json'), text);
  assert.deepEqual(await app.invoke('read_data_file', { filename: 'app_data.json' }), { ok: text });
  assert.deepEqual(await app.invoke('get_app_version'), { ok: '1.0.5' });
  assert.match(app.output(), /\[write_data_file\] path: ".*com\.falavia\.desktop\/app_data\.json"/);
});

journey('unknown commands and bad arguments reject with their texts', async (app) => {
  assert.deepEqual(await app.invoke('no_such_command', {}), { err: 'command no_such_command not found' });
  const missing = await app.invoke('read_data_file');
  assert.equal(typeof missing.err, 'string');
  assert.match(missing.err, /^invalid args/);
  assert.match(missing.err, /filename/);
  assert.match(missing.err, /read_data_file/);
  const missingFile = await app.invoke('read_data_file', { filename: 'user_custom.json' });
  assert.equal(missingFile.err, 'read: No such file or directory (os error 2)');
  const refused = await app.invoke('write_data_file', { filename: '../escape.json', contents: 'x' });
  assert.match(refused.err, /^path: /);
  assert.ok(!fs.existsSync(path.join(app.dataHome, 'escape.json')));
});

// The message handler is present in every frame, and the page's own scripts
// can reach it too: a message without the key the bridge's script holds is
// refused before any command runs.
journey('a message to the host without the bridge key is rejected', async (app) => {
  app.writeDataFile('app_data.json', '{"secret":"months of progress"}');
  const answer = await app.execAsync(() => {
    const h = window.webkit.messageHandlers.falavia;
    const ask = (message) => h.postMessage(message).then((r) => ({ reply: String(r) }),
      (e) => ({ error: String(e && e.message || e) }));
    return Promise.all([
      ask(JSON.stringify({ cmd: 'read_data_file', args: { filename: 'app_data.json' } })),
      ask(JSON.stringify({ cmd: 'read_data_file', args: { filename: 'app_data.json' }, key: '0'.repeat(32) })),
    ]);
  });
  const refused = { reply: JSON.stringify({ err: "commands may only be called from the application's pages" }) };
  assert.deepEqual(answer, [refused, refused]);
  // The page itself still reads it.
  assert.deepEqual(await app.invoke('read_data_file', { filename: 'app_data.json' }), { ok: '{"secret":"months of progress"}' });
});

// The page uses no frames, and a frame could reach the page's bridge through
// `parent` (same origin) or hold foreign content (sandboxed): no frame's
// document is ever loaded, so none can call the host.
journey('no frame inside the page loads, so none can call the host', async (app) => {
  app.writeDataFile('app_data.json', '{"secret":"months of progress"}');
  const seen = await app.execAsync(() => new Promise((resolve) => {
    const heard = [];
    window.addEventListener('message', (e) => heard.push(e.data));
    const call = '<script>'
      + 'const ask = () => (parent.falavia ? parent.falavia.invoke("read_data_file", { filename: "app_data.json" })'
      + '  : window.webkit.messageHandlers.falavia.postMessage(JSON.stringify({ cmd: "read_data_file",'
      + '    args: { filename: "app_data.json" } })));'
      + 'try { ask().then((r) => parent.postMessage({ reply: String(r) }, "*"),'
      + '  (e) => parent.postMessage({ error: String(e) }, "*")); }'
      + 'catch (e) { parent.postMessage({ thrown: String(e) }, "*"); }'
      + '</scr' + 'ipt>';
    const frames = {
      'same-origin srcdoc': Object.assign(document.createElement('iframe'), { srcdoc: call }),
      'opaque sandboxed srcdoc': Object.assign(document.createElement('iframe'), { srcdoc: call }),
      "the app's own page": Object.assign(document.createElement('iframe'), { src: 'index.html' }),
    };
    frames['opaque sandboxed srcdoc'].setAttribute('sandbox', 'allow-scripts');
    for (const frame of Object.values(frames)) document.body.appendChild(frame);
    setTimeout(() => {
      const shown = {};
      for (const [what, frame] of Object.entries(frames)) {
        let href = 'opaque';
        try { href = frame.contentWindow.location.href; } catch (e) { /* a sandboxed frame's own origin */ }
        shown[what] = href;
        frame.remove();
      }
      resolve({ heard, shown });
    }, 2000);
  }));
  assert.deepEqual(seen.heard, [], 'a frame ran its script');
  assert.deepEqual(seen.shown, {
    'same-origin srcdoc': 'about:blank',
    'opaque sandboxed srcdoc': 'opaque',
    "the app's own page": 'about:blank',
  });
  assert.deepEqual(await app.invoke('read_data_file', { filename: 'app_data.json' }), { ok: '{"secret":"months of progress"}' });
});

// Scripts of the page may define what any object turns into: the bridge key
// never passes through anything they can replace or watch.
journey("a page's own toJSON or JSON.stringify never sees the bridge key", async (app) => {
  const seen = await app.execAsync(async () => {
    const watched = [];
    const stringify = JSON.stringify;
    let noting = false;  // the watchers' own serialising is not watched
    const note = (value) => {
      if (noting) return;
      noting = true;
      try { watched.push(stringify(value) || String(value)); } catch (e) { watched.push(String(value)); }
      noting = false;
    };
    const restore = [
      ['toJSON', Object.prototype], ['toJSON', Array.prototype], ['toJSON', String.prototype],
    ].map(([name, proto]) => [name, proto, Object.getOwnPropertyDescriptor(proto, name)]);
    const savedStringify = JSON.stringify;
    const savedThen = Promise.prototype.then;
    Object.defineProperty(Object.prototype, 'toJSON', {
      configurable: true, writable: true,
      value: function toJSON() { note(Object.keys(this)); note(Object.values(this)); return Object.assign({}, this); },
    });
    Object.defineProperty(Array.prototype, 'toJSON', {
      configurable: true, writable: true, value: function toJSON() { note(this.slice()); return this.slice(); },
    });
    JSON.stringify = function watchedStringify(...args) { note(args.map(String)); return savedStringify(...args); };
    Promise.prototype.then = function watchedThen(...args) { return savedThen.apply(this, args); };
    let answers;
    try {
      answers = await Promise.all([
        window.falavia.invoke('get_app_version'),
        window.falavia.invoke('write_data_file', { filename: 'user_custom.json', contents: '["Sim"]' }),
        window.falavia.invoke('read_data_file', { filename: 'user_custom.json' }),
      ]);
    } finally {
      JSON.stringify = savedStringify;
      Promise.prototype.then = savedThen;
      for (const [name, proto, d] of restore) {
        if (d) Object.defineProperty(proto, name, d);
        else delete proto[name];
      }
    }
    return { answers, watched };
  });
  assert.deepEqual(seen.answers, ['1.0.5', null, '["Sim"]']);
  assert.ok(seen.watched.length > 0, 'the page watched its own arguments');
  for (const text of seen.watched) {
    assert.doesNotMatch(text, /[0-9a-f]{32}/, `the key was seen: ${text}`);
    assert.doesNotMatch(text, /"key"/, `the message was seen: ${text}`);
  }
});

// A learner may keep a data file in a synced folder through a link, and
// anything may sit under a data file's name: the link stays (its target is
// replaced), and a FIFO is refused at once instead of freezing the window.
journey('a linked data file stays a link, and a FIFO in a data file\'s place is refused at once', async (app) => {
  const synced = fs.mkdtempSync(path.join(os.tmpdir(), 'falavia-synced-'));
  try {
    const link = path.join(app.dataDir, 'app_data.json');
    fs.writeFileSync(path.join(synced, 'progress.json'), '{}');
    fs.rmSync(link, { force: true });
    fs.symlinkSync(path.join(synced, 'progress.json'), link);
    assert.deepEqual(await app.invoke('write_data_file', { filename: 'app_data.json', contents: '{"a":1}' }), { ok: null });
    assert.ok(fs.lstatSync(link).isSymbolicLink());
    assert.equal(fs.readFileSync(path.join(synced, 'progress.json'), 'utf8'), '{"a":1}');
    assert.deepEqual(fs.readdirSync(synced), ['progress.json']);

    const fifo = path.join(app.dataDir, 'user_custom.json');
    fs.rmSync(fifo, { force: true });
    execFileSync('mkfifo', [fifo]);
    assert.deepEqual(await app.invoke('read_data_file', { filename: 'user_custom.json' }), { err: 'read: not a regular file' });
    assert.deepEqual(await app.invoke('write_data_file', { filename: 'user_custom.json', contents: '[]' }), { err: 'write: not a regular file' });
    assert.equal(await app.title(), 'Falavia');
  } finally {
    fs.rmSync(synced, { recursive: true, force: true });
  }
});

journey('a channel serialises as its id for the host', async (app) => {
  // A channel serialises as its id; the page-side handler is what receives.
  const shape = await app.exec(() => JSON.parse(JSON.stringify({ c: window.falavia.channel(() => {}) })));
  assert.equal(typeof shape.c.__channel, 'number');
});

journey('navigation away from the app origin is refused inside the view', async (app) => {
  await app.exec(() => { window.location.href = 'https://falavia.example/'; });
  await new Promise((r) => setTimeout(r, 500));
  assert.equal(await app.url(), 'falavia://localhost/index.html');
  assert.equal(await app.exec(() => window.open('https://falavia.example/')), null);
});

journey('web storage persists across restarts', async (app) => {
  await app.exec(() => localStorage.setItem('fv_theme', 'light'));
  await app.restart();
  assert.equal(await app.exec(() => localStorage.getItem('fv_theme')), 'light');
  assert.ok(fs.existsSync(path.join(app.dataDir, 'webkit')));
});

journey('the window is 1200 x 900 when not maximized and resize_window sets its size', async (app) => {
  // No window manager runs under the virtual display, so the maximize request
  // is not carried out and the window keeps its normal size.
  const rect = await app.windowRect();
  assert.deepEqual([rect.width, rect.height], [1200, 900]);
  assert.deepEqual(await app.invoke('resize_window', { width: 1000, height: 700 }), { ok: null });
  await app.waitFor(async () => {
    const r = await app.windowRect();
    return r.width === 1000 && r.height === 700;
  }, { message: 'the new window size' });
});

// The media engine cannot read the app's scheme (the sounds are played from
// fetched bytes for that reason); everything else the page loads goes through
// the page's own loader. Each kind is checked where it is used.
journey('every other kind of asset works in the real window: style sheet, fonts, logo, data', async (app) => {
  const seen = await app.execAsync(async () => {
    const sheet = [...document.styleSheets].find((s) => /scss\/main\.css$/.test(s.href || ''));
    const faces = await Promise.all([...document.fonts].map((f) => f.load().then(
      () => `${f.family} ${f.weight} ${f.status}`, (e) => `${f.family} ${f.weight} ${String(e)}`)));
    const logo = document.querySelector('.logo-icon');
    await (logo.complete ? Promise.resolve() : new Promise((r) => logo.addEventListener('load', r, { once: true })));
    const verbs = await fetch('data/verbs.json').then((r) => r.json());
    return {
      rules: sheet ? sheet.cssRules.length : 0,
      faces: faces.sort(),
      logo: [logo.naturalWidth > 0, logo.naturalHeight > 0],
      verbs: Array.isArray(verbs) ? verbs.length : Object.keys(verbs).length,
    };
  });
  assert.ok(seen.rules > 50, `the style sheet holds ${seen.rules} rules`);
  assert.deepEqual(seen.faces, ['Inter 400 loaded', 'Inter 500 loaded', 'Inter 600 loaded', 'Inter 700 loaded']);
  assert.deepEqual(seen.logo, [true, true]);
  assert.ok(seen.verbs > 0);
});
