'use strict';
// A learner's journey through the web build in Chromium: the site served on
// loopback from its own copy (so a journey may stop the server or swap the
// build), a fresh browser profile, and page helpers. On failure the test
// output gets a screenshot, the console and the driver's output.
//
//   webJourney('name', async (browser, server) => {
//     await browser.open();                 // the site's start page
//     await browser.deckList();             // waits for the seven decks
//     await browser.startTrainer('a1', 'flash', 10);
//   });
//
// `server` is the site server (site-server.js): server.stop(), server.start(),
// server.root = another build's folder.
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { test } = require('node:test');
const { startBrowser, reportFailure } = require('./browser');
const { serveSite } = require('./site-server');
const { builtSite } = require('./site');
const { helpers: journeyHelpers } = require('../../e2e/lib/journey');

// The desktop journeys' page helpers (go, shown, gone, deckList, clickInPage,
// nextCard, answer, startTrainer, ...) work on this browser too; these are
// the web build's own.
const webHelpers = (browser, server) => ({
  // The site's start page, as a learner types the address.
  open(route = '') { return browser.navigate(`${server.origin}/${route ? `#${route}` : ''}`); },

  // Browser storage as the page sees it: { key: text }.
  storageEntries() {
    return browser.exec(() => Object.fromEntries(Object.keys(localStorage).map((k) => [k, localStorage.getItem(k)])));
  },

  // Console errors since the last look, without the ones `allowed` matches.
  async consoleErrors(allowed = []) {
    const entries = await browser.consoleEntries();
    return entries.filter((e) => e.level === 'SEVERE' && !allowed.some((re) => re.test(e.message)));
  },
});

function webJourney(name, fn, { timeout = 120000 } = {}) {
  test(name, { timeout }, async () => {
    const copy = fs.mkdtempSync(path.join(os.tmpdir(), 'falavia-site-'));
    fs.cpSync(builtSite(), copy, { recursive: true });
    const server = await serveSite(copy);
    const browser = await startBrowser();
    Object.assign(browser, journeyHelpers, webHelpers(browser, server));
    try {
      await fn(browser, server);
    } catch (e) {
      await reportFailure(browser, name);
      throw e;
    } finally {
      await browser.quit();
      await server.stop();
      fs.rmSync(copy, { recursive: true, force: true });
    }
  });
}

module.exports = { webJourney };
