'use strict';
// A learner's journey through the web build in Chromium: the site served on
// loopback from its own copy (so a journey may stop the server or swap the
// build), a fresh browser profile, and page helpers. On failure the test
// output gets a screenshot, the console and the driver's output.
//
//   webJourney('name', async (browser, server) => {
//     await browser.open();                 // the site's start page
//     await browser.deckList();             // waits for the seven decks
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

// Attached, not inside a hidden page or element, and laid out: its text.
function visibleIn(css) {
  const el = document.querySelector(css);
  if (!el || el.closest('.hidden')) return null;
  const box = el.getBoundingClientRect();
  if (box.width === 0 && box.height === 0) return null;
  return el.innerText;
}

function helpers(browser, server) {
  return {
    // The start page, as a learner types the address.
    open(route = '') { return browser.navigate(`${server.origin}/${route ? `#${route}` : ''}`); },

    go(fragment) { return browser.exec((f) => { window.location.hash = f ? '#' + f : ''; }, fragment); },

    shown(css, text, { timeout = 15000 } = {}) {
      return browser.waitFor(async () => {
        const t = await browser.exec(visibleIn, css);
        if (t === null) return false;
        return text === undefined || t.includes(text) ? t || ' ' : false;
      }, { timeout, message: `${css} shown${text === undefined ? '' : ` with "${text}"`}` });
    },

    // The deck list's rows once all `count` are drawn: [{ id, title }].
    deckList({ count = 7 } = {}) {
      return browser.waitFor(() => browser.exec((n) => {
        const cards = [...document.querySelectorAll('#deck-list .deck-card')];
        if (cards.length !== n) return null;
        return cards.map((c) => ({ id: c.dataset.deckId, title: c.querySelector('.deck-title').textContent }));
      }, count), { message: `${count} deck rows` });
    },

    // Browser storage as the page sees it: { key: text }.
    storage() {
      return browser.exec(() => Object.fromEntries(Object.keys(localStorage).map((k) => [k, localStorage.getItem(k)])));
    },

    // Console errors since the last look, without the ones `allowed` matches.
    async consoleErrors(allowed = []) {
      const entries = await browser.consoleEntries();
      return entries.filter((e) => e.level === 'SEVERE' && !allowed.some((re) => re.test(e.message)));
    },
  };
}

function webJourney(name, fn, { timeout = 120000 } = {}) {
  test(name, { timeout }, async () => {
    const copy = fs.mkdtempSync(path.join(os.tmpdir(), 'falavia-site-'));
    fs.cpSync(builtSite(), copy, { recursive: true });
    const server = await serveSite(copy);
    const browser = await startBrowser();
    Object.assign(browser, helpers(browser, server));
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
