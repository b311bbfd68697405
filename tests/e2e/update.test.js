'use strict';
// Updating the installed app: a release made by scripts/make-package with a
// throw-away key is served over HTTPS on 127.0.0.1; the test build of the app,
// started from a bundle folder of its own, finds it at start-up, verifies it
// and puts it in place of that bundle while it keeps running.
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { after, before, test } = require('node:test');
const { startUpdateServer } = require('./lib/update-server');
const { makeKeyPair, sign, makeRelease, layOutBundle, listing, BUNDLE_MARKER } = require('./lib/update-release');

const ROOT = path.resolve(__dirname, '..', '..');
// The shipped app (what the release carries) and, beside it, the build that
// takes the update endpoint, key and CA from the environment.
const SHIPPED = process.env.FALAVIA_BIN || path.join(ROOT, 'build', 'host', 'falavia');
const TESTHOOKS = process.env.FALAVIA_TESTHOOKS_BIN || path.join(path.dirname(SHIPPED), 'falavia-testhooks');

const WORK = fs.mkdtempSync(path.join(os.tmpdir(), 'falavia-e2e-update-'));
const INSTALLED = path.join(WORK, 'installed');  // holds the bundle folder "falavia" and nothing else
const BUNDLE_EXE = path.join(INSTALLED, 'falavia', 'bin', 'falavia');
// The harness starts the binary FALAVIA_BIN names when it is loaded: here the
// bundle's own executable, so that the app finds its bundle as installed.
process.env.FALAVIA_BIN = BUNDLE_EXE;
const { startApp } = require('./lib/app');

const MARKER_PATH = 'share/falavia/release-marker';
const MARKER = 'Falavia 1.0.6, made by make-package for the update journey\n';
const BANNER = 'Update 1.0.6 verfügbar!';
const BUTTON = 'Herunterladen & Installieren';

let server;
let releaseKey;
let release;

before(async () => {
  assert.ok(fs.existsSync(TESTHOOKS), `the test build of the app is missing: ${TESTHOOKS}`);
  releaseKey = makeKeyPair(path.join(WORK, 'keys'), 'release');
  const otherKey = makeKeyPair(path.join(WORK, 'keys'), 'other');
  server = await startUpdateServer(path.join(WORK, 'server'));

  fs.writeFileSync(path.join(WORK, 'marker'), MARKER);
  release = makeRelease({
    dir: path.join(WORK, 'release'),
    version: '1.0.6',
    key: releaseKey,
    files: { 'bin/falavia': SHIPPED, [MARKER_PATH]: path.join(WORK, 'marker') },
    baseUrl: `${server.origin}/downloads`,
  });
  server.routeFile(`/downloads/${release.name}`, release.package);
  server.routeFile('/latest.json', release.manifest);

  // The same package and manifest, but signed with a key the app does not trust.
  const forged = JSON.parse(fs.readFileSync(release.manifest, 'utf8'));
  const forgedSig = sign(release.package, otherKey, path.join(WORK, 'forged.minisig'));
  forged.platforms['linux-x86_64'].signature = fs.readFileSync(forgedSig).toString('base64');
  fs.writeFileSync(path.join(WORK, 'forged.json'), JSON.stringify(forged));
  server.routeFile('/forged/latest.json', path.join(WORK, 'forged.json'));
});

after(async () => {
  if (server) await server.stop();
  fs.rmSync(WORK, { recursive: true, force: true });
});

// A fresh bundle of the test build, the app started from it against `manifestPath`.
function updateJourney(name, manifestPath, fn) {
  return test(name, { timeout: 120000 }, async () => {
    const bundle = layOutBundle(INSTALLED, TESTHOOKS);
    Object.assign(process.env, {
      FALAVIA_TEST_UPDATER_ENDPOINT: server.origin + manifestPath,
      FALAVIA_TEST_UPDATER_PUBKEY: releaseKey.pubkeyBase64,
      FALAVIA_TEST_UPDATER_CA_FILE: server.caFile,
    });
    const app = await startApp();
    try {
      await fn(app, bundle);
    } catch (e) {
      process.stderr.write(`\n[e2e] "${name}" failed\n[e2e] console and host output:\n${app.output()}\n`);
      // A screenshot can hang on some displays: it must not eat the test's time.
      const shot = path.join(os.tmpdir(), 'falavia-e2e-failures',
        `${name.replace(/[^a-z0-9]+/gi, '-')}-${Date.now()}.png`);
      const saved = await Promise.race([
        app.screenshot(shot).catch((err) => `(no screenshot: ${err.message})`),
        new Promise((r) => setTimeout(r, 10000, '(no screenshot: timed out)')),
      ]);
      process.stderr.write(`[e2e] screenshot: ${saved}\n`);
      throw e;
    } finally {
      await app.quit();
    }
  });
}

async function waitForBanner(app) {
  return app.waitFor(() => app.exec(() => {
    const text = document.querySelector('#update-banner .update-text');
    return text && text.textContent;
  }), { timeout: 30000, message: 'the update banner' });
}

const downloads = () => server.requests().filter((r) => r.path === `/downloads/${release.name}`).length;

updateJourney('the start-up check offers 1.0.6 and the install replaces the bundle', '/latest.json',
  async (app, bundle) => {
    assert.equal(await waitForBanner(app), BANNER);
    await app.exec(() => { window.__sameRun = true; });
    await app.click('#update-banner .update-btn');
    // Success removes the banner; a failed install gives the button back.
    const outcome = await app.waitFor(() => app.exec(() => {
      const button = document.querySelector('#update-banner .update-btn');
      if (!button) return 'installed';
      return !button.disabled && 'failed';
    }), { timeout: 60000, message: 'the install to end' });
    assert.equal(outcome, 'installed');

    // The bundle folder now holds the release, and only it.
    assert.deepEqual(listing(bundle.bundle), {
      'bin/falavia': fs.statSync(SHIPPED).size,
      [MARKER_PATH]: Buffer.byteLength(MARKER),
      [BUNDLE_MARKER]: listing(bundle.bundle)[BUNDLE_MARKER],
    });
    assert.ok(listing(bundle.bundle)[BUNDLE_MARKER] > 0, 'the release carries the bundle marker');
    assert.equal(fs.readFileSync(path.join(bundle.bundle, MARKER_PATH), 'utf8'), MARKER);
    assert.ok(fs.readFileSync(bundle.exe).equals(fs.readFileSync(SHIPPED)));
    assert.ok(fs.statSync(bundle.exe).mode & 0o100, 'the new executable can run');
    assert.deepEqual(fs.readdirSync(INSTALLED), ['falavia'], 'no temporary folders left beside the bundle');
    // The running app was not restarted.
    assert.equal(await app.exec(() => window.__sameRun), true);
    assert.equal(downloads(), 1);
  });

updateJourney('a package signed with another key is refused and the bundle stays as it was', '/forged/latest.json',
  async (app, bundle) => {
    const before = listing(bundle.bundle);
    const downloadsBefore = downloads();
    assert.equal(await waitForBanner(app), BANNER);
    await app.click('#update-banner .update-btn');
    // The button is disabled from the press until the install has failed.
    const button = await app.waitFor(async () => downloads() > downloadsBefore && app.exec(() => {
      const b = document.querySelector('#update-banner .update-btn');
      return b && !b.disabled && b.textContent;
    }), { timeout: 60000, message: 'the button to come back' });
    assert.equal(button, BUTTON);
    await app.waitFor(() => app.output().includes('created with a different key'),
      { message: 'the key id refusal in the output' });

    assert.deepEqual(listing(bundle.bundle), before);
    assert.ok(fs.readFileSync(bundle.exe).equals(fs.readFileSync(TESTHOOKS)));
    assert.deepEqual(fs.readdirSync(INSTALLED), ['falavia']);
  });
