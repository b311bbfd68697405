'use strict';
// The web build as an installed app: Chromium finds nothing that keeps it
// from being installed, and after one visit it starts, opens a deck and
// plays a recording with the server gone.
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { webJourney } = require('./lib/web-journey');

// Every file of a site folder as a path from its root ("/js/fs.js").
function siteFiles(root) {
  return fs.readdirSync(root, { recursive: true })
    .filter((f) => fs.statSync(path.join(root, f)).isFile())
    .map((f) => '/' + f.split(path.sep).join('/'));
}

webJourney('installable: the manifest, its icons and the worker satisfy Chromium', async (browser, server) => {
  await browser.open();
  await browser.deckList();
  await browser.offlineReady();
  const { installabilityErrors } = await browser.cdp('Page.getInstallabilityErrors');
  assert.deepEqual(installabilityErrors, []);
  const { url, errors } = await browser.cdp('Page.getAppManifest');
  assert.equal(url, `${server.origin}/manifest.webmanifest`);
  assert.deepEqual(errors, []);
  assert.deepEqual(await browser.consoleErrors(), []);
});

webJourney('offline: after one visit the app starts, trains a deck and plays its recording without the server',
  async (browser, server) => {
    await browser.open();
    await browser.deckList();
    const caches = await browser.offlineReady();
    assert.equal(caches.length, 1);
    assert.match(caches[0], /^falavia-1\.0\.5-[0-9a-f]{16}$/);
    // The whole site is kept, every deck's recordings included.
    const kept = await browser.execAsync(async (name) => (await (await caches.open(name)).keys())
      .map((r) => decodeURIComponent(new URL(r.url).pathname)), caches[0]);
    const files = siteFiles(server.root).filter((f) => f !== '/sw.js');
    assert.deepEqual(kept.filter((k) => k !== '/').sort(), files.sort());

    await server.stop();
    await browser.restart();
    await browser.open();
    await browser.deckList();
    await browser.startTrainer('smalltalk', 'flash', 10);
    await browser.shown('#flashcard');
    const word = await browser.exec(() => trainerState.currentWord);
    // Turning the card plays its recording.
    await browser.keys('Space');
    await browser.shown('#controls');
      const played = await browser.waitFor(async () => (await browser.soundEvents()).find((e) => e.ok),
      { message: `the recording of "${word}" to play` });
    assert.ok(played);
    assert.deepEqual((await browser.soundEvents()).filter((e) => !e.ok), []);
    // The page's own probes: a recording the build has, and one it has not.
    assert.deepEqual(await browser.execAsync(async (w) => [
      await audioFileExists(`data/audio/${generateCleanFileName(w)}.mp3`),
      await audioFileExists('data/audio/no_such_recording_0000000000.mp3'),
    ], word), [true, false]);
    await browser.keys('Enter');
    await browser.shown('.progress-text', '1 / 10');
    assert.deepEqual(await browser.consoleErrors([/no_such_recording.* 404/]), []);
  });
