'use strict';
const test = require('node:test');
const assert = require('node:assert');
const { openApp, VENDOR_ORIGIN } = require('./harness');

test('compareVersions orders the first three numeric parts', async () => {
  const app = await openApp();
  const cases = [
    ['1.0.10', '1.0.9', 1],
    ['1.1', '1.0.9', 1],
    ['1.0', '1.0.0', 0],
    ['1.0.5', '1.0.5', 0],
    ['1.0.4', '1.0.5', -1],
    ['v1.0.6', '1.0.5', -1], // "v1" is not a number and counts as 0
    ['2.0.0.9', '2.0.0.1', 0], // parts after the third are ignored
  ];
  for (const [a, b, want] of cases) assert.equal(app.window.compareVersions(a, b), want, `${a} vs ${b}`);
  app.close();
});

test('update check outcomes', async (t) => {
  await t.test('outside the desktop host nothing is requested', async () => {
    const app = await openApp({ runtime: 'browser' });
    await app.window.checkForUpdate();
    const info = app.window.getUpdateInfo();
    assert.equal(info.error, true);
    assert.equal(typeof info.message, 'string');
    assert.equal(info.details, undefined);
    assert.equal(app.$('#update-banner'), null);
    app.close();
  });

  await t.test('the host answers null: not available, no banner', async () => {
    const app = await openApp();
    await app.window.checkForUpdate();
    assert.deepEqual({ ...app.window.getUpdateInfo() }, { available: false });
    assert.equal(app.$('#update-banner'), null);
    assert.deepEqual(app.bridge.callsOf('plugin:updater|check')[0].args, {});
    app.close();
  });

  await t.test('the host offers 1.0.6: banner and a record with its handle', async () => {
    const app = await openApp();
    app.bridge.handlers['plugin:updater|check'] = () => ({ rid: 7, version: '1.0.6', currentVersion: '1.0.5' });
    await app.window.checkForUpdate();
    assert.deepEqual({ ...app.window.getUpdateInfo() }, { available: true, version: '1.0.6', rid: 7 });
    assert.equal(app.$('#update-banner .update-text').textContent, 'Update 1.0.6 verfügbar!');
    // On the deck list the banner stands right before the deck page.
    assert.equal(app.$('#update-banner').nextElementSibling.id, 'page-decks');
    app.close();
  });

  await t.test('host fails, the direct request offers a download page', async () => {
    const app = await openApp();
    app.bridge.fail['plugin:updater|check'] = 'the `signature` field was not set on the updater response';
    app.bridge.handlers.http_get = ({ url }) => {
      assert.equal(url, `${VENDOR_ORIGIN}/api/updates/check?current_version=1.0.5&target=x86_64-unknown-linux-gnu&arch=x86_64`);
      return JSON.stringify({ version: '1.0.6', url: '/download', notes: 'n' });
    };
    app.bridge.fail['plugin:updater|download_and_install'] = 'invalid args `rid` for command `plugin:updater|download_and_install`';
    await app.window.checkForUpdate();
    assert.deepEqual({ ...app.window.getUpdateInfo() }, { available: true, version: '1.0.6', url: '/download', notes: 'n' });
    app.click('#update-banner .update-btn');
    await app.settle();
    assert.deepEqual(app.bridge.callsOf('open_url').map((c) => c.args.url), [`${VENDOR_ORIGIN}/download`]);
    const button = app.$('#update-banner .update-btn');
    assert.equal(button.disabled, false);
    assert.equal(button.textContent, 'Herunterladen & Installieren');
    app.close();
  });

  await t.test('the direct request offers nothing newer', async () => {
    for (const version of ['1.0.5', '1.0.4', 'v1.0.6']) {
      const app = await openApp();
      app.bridge.fail['plugin:updater|check'] = 'Could not fetch a valid release JSON from the remote';
      app.bridge.handlers.http_get = () => JSON.stringify({ version });
      await app.window.checkForUpdate();
      assert.deepEqual({ ...app.window.getUpdateInfo() }, { available: false }, version);
      assert.equal(app.$('#update-banner'), null);
      app.close();
    }
  });

  await t.test('both fail: the first failure with its text quoted in details', async () => {
    const app = await openApp();
    app.bridge.fail['plugin:updater|check'] = 'error sending request for url (https://x)';
    app.bridge.handlers.http_get = () => '<html>502</html>';
    await app.window.checkForUpdate();
    const info = app.window.getUpdateInfo();
    assert.equal(info.error, true);
    assert.equal(info.message, 'error sending request for url (https://x)');
    assert.equal(info.details, '"error sending request for url (https://x)"');
    assert.ok(app.console.some((l) => l.text.startsWith('[updater] HTTP fallback also failed:')));
    app.close();
  });

  await t.test('the direct request offers a download page over plain http: check failed, nothing opened', async () => {
    const app = await openApp();
    app.bridge.fail['plugin:updater|check'] = 'the `signature` field was not set on the updater response';
    app.bridge.handlers.http_get = () => JSON.stringify({ version: '1.0.6', url: 'http://attacker.example/falavia.tar.gz' });
    await app.window.checkForUpdate();
    const info = app.window.getUpdateInfo();
    assert.equal(info.error, true);
    assert.equal(info.message, 'the `signature` field was not set on the updater response');
    assert.equal(app.$('#update-banner'), null);
    await app.window.startUpdate();
    assert.deepEqual(app.bridge.callsOf('open_url'), []);
    app.close();
  });
});

test('a running check leaves the previous result in place until it ends', async () => {
  const app = await openApp();
  await app.window.checkForUpdate();
  let release;
  app.bridge.handlers['plugin:updater|check'] = () => new Promise((r) => { release = r; });
  const running = app.window.checkForUpdate();
  await app.settle();
  assert.deepEqual({ ...app.window.getUpdateInfo() }, { available: false });
  release({ rid: 2, version: '1.1.0' });
  await running;
  assert.equal(app.window.getUpdateInfo().version, '1.1.0');
  app.close();
});

test('the banner shows an offered version literally', async () => {
  const app = await openApp();
  const hostile = '<img src=x onerror="boom()">$&';
  app.bridge.handlers['plugin:updater|check'] = () => ({ rid: 1, version: hostile });
  await app.window.checkForUpdate();
  assert.equal(app.$('#update-banner .update-text').textContent, `Update ${hostile} verfügbar!`);
  assert.equal(app.$('#update-banner img'), null);
  app.click('#update-banner .update-close');
  assert.equal(app.$('#update-banner'), null);
  app.close();
});

test('two quick presses start one install; success removes the banner', async () => {
  const app = await openApp();
  app.bridge.handlers['plugin:updater|check'] = () => ({ rid: 3, version: '1.0.6' });
  let finish;
  app.bridge.handlers['plugin:updater|download_and_install'] = () => new Promise((r) => { finish = r; });
  await app.window.checkForUpdate();
  app.click('#update-banner .update-btn');
  app.click('#update-banner .update-btn');
  await app.settle();
  const installs = app.bridge.callsOf('plugin:updater|download_and_install');
  assert.equal(installs.length, 1);
  assert.equal(installs[0].args.rid, 3);
  assert.deepEqual(JSON.parse(JSON.stringify(installs[0].args.onEvent)), { __channel: 1 });
  assert.equal(app.$('#update-banner .update-btn').textContent, '\u23F3 Lade herunter…');
  finish(null);
  await app.settle();
  assert.equal(app.$('#update-banner'), null);
  app.close();
});

test('resolveUrl makes download addresses absolute on the vendor origin', async () => {
  const app = await openApp();
  assert.equal(app.window.resolveUrl('https://cdn.example/x.tar.gz'), 'https://cdn.example/x.tar.gz');
  assert.equal(app.window.resolveUrl('/download'), `${VENDOR_ORIGIN}/download`);
  assert.equal(app.window.resolveUrl('download'), `${VENDOR_ORIGIN}/download`);
  app.close();
});
