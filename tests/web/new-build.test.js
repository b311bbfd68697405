'use strict';
// A new build on the server replaces the one the browser keeps, whole: the
// visit that finds it still runs the old build, the next start runs the new
// one, and no start ever mixes files of the two.
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { webJourney } = require('./lib/web-journey');
const { stageSite } = require('./lib/site');

// The build a page runs, as two of its files say: the page's version and a
// mark the second build adds to its first script.
function runningBuild(browser) {
  return browser.exec(() => ({
    version: document.querySelector('meta[name="falavia-version"]').content,
    mark: window.__buildMark || null,
  }));
}

async function settingsVersion(browser) {
  await browser.go('settings');
  return browser.shown('#settings-version-info', ':');
}

webJourney('a new build takes over at the next start, whole', async (browser, server) => {
  const next = fs.mkdtempSync(path.join(os.tmpdir(), 'falavia-site-next-'));
  try {
    stageSite('2.0.0', path.join(next, 'web'), { append: { 'js/fs.js': "\nwindow.__buildMark = 'second';\n" } });

    await browser.open();
    await browser.deckList();
    const [first] = await browser.offlineReady();
    assert.deepEqual(await runningBuild(browser), { version: '1.0.5', mark: null });

    // The server now has the second build. The next start still runs the
    // first, from its cache, while the second is fetched beside it.
    server.root = path.join(next, 'web');
    await browser.restart();
    await browser.open();
    await browser.deckList();
    assert.deepEqual(await runningBuild(browser), { version: '1.0.5', mark: null });
    assert.match(await settingsVersion(browser), /1\.0\.5/);
    await browser.waitFor(() => browser.execAsync(async () => {
      const reg = await navigator.serviceWorker.getRegistration();
      return !!(reg && reg.waiting);
    }), { timeout: 60000, message: 'the second build to be installed and waiting' });

    // The start after that runs the second build, and only its cache is left.
    await browser.restart();
    await browser.open();
    await browser.deckList();
    assert.deepEqual(await runningBuild(browser), { version: '2.0.0', mark: 'second' });
    assert.match(await settingsVersion(browser), /2\.0\.0/);
    const caches = await browser.offlineReady();
    assert.equal(caches.length, 1);
    assert.match(caches[0], /^falavia-2\.0\.0-[0-9a-f]{16}$/);
    assert.notEqual(caches[0], first);
    assert.deepEqual(await browser.consoleErrors(), []);
  } finally {
    fs.rmSync(next, { recursive: true, force: true });
  }
});
