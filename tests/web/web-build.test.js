'use strict';
// What the web build shows where the desktop host would do its own part: the
// settings' update section (its version, and that it updates itself) in
// every interface language, the page opened as a file, and the axe-core
// sweep the desktop window gets, over the same states.
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');
const { webJourney } = require('./lib/web-journey');
const { builtSite } = require('./lib/site');
const { checkState, walkStates } = require('../e2e/lib/axe-sweep');

const TRANSLATIONS = (() => {
  const context = vm.createContext({});
  const source = fs.readFileSync(path.join(__dirname, '..', '..', 'frontend', 'js', 'i18n.js'), 'utf8');
  vm.runInContext(`${source}\n;globalThis.out = TRANSLATIONS;`, context);
  return context.out;
})();

webJourney('settings: the version and that the web app updates itself, in each language', async (browser) => {
  await browser.open('settings');
  for (const lang of ['de', 'en', 'fr', 'it']) {
    await browser.exec((l) => { setLang(l); reRenderCurrentPage(); }, lang);
    const t = TRANSLATIONS[lang];
    await browser.shown('#settings-version-info', t['page.settings.version_current'].replace('{version}', '1.0.5'));
    assert.equal(await browser.exec(() => document.getElementById('settings-update-result').textContent),
      t['page.settings.web_updates']);
    // No check to press, none failed, no note in another language.
    assert.equal(await browser.exec(() => document.getElementById('settings-check-updates-btn')), null);
  }
  assert.deepEqual(await browser.exec(() => getUpdateInfo()), { available: false, selfUpdating: true });
  assert.equal(await browser.exec(() => document.getElementById('update-banner')), null);
  assert.deepEqual(await browser.consoleErrors(), []);
});

webJourney('a take on a card: recorded from the microphone through the site\'s own worklet module, played, compared', async (browser) => {
  await browser.open(`trainer?deck=a1&limit=2&mode=flash&t=${Date.now()}`);
  await browser.shown('#flashcard');
  await browser.keys('Space');
  await browser.shown('.audio-container-back .take-record');
  await browser.keys('r');
  await browser.waitFor(() => browser.exec(() => takeState() === 'recording'), { message: 'recording' });
  await new Promise((r) => setTimeout(r, 1500));
  await browser.keys('r');
  const seconds = await browser.waitFor(() => browser.exec(() => (currentTake() ? currentTake().samples.length / currentTake().sampleRate : 0)),
    { message: 'the take kept' });
  assert.ok(seconds > 0.8 && seconds < 3, `a ${seconds} s take`);
  // The fake microphone's tone reached the take.
  assert.ok(await browser.exec(() => currentTake().samples.some((v) => Math.abs(v) > 0.01)), 'the take is not silent');
  await browser.shown('.take-play');
  await browser.click('.take-compare');
  assert.equal(await browser.exec(() => document.querySelector('.take-problem').hidden), true);
  // The worklet module is the site's own file, not a script of the page.
  assert.equal(await browser.exec(() => document.querySelector('script[src*="capture-worklet"]')), null);
  assert.deepEqual(await browser.consoleErrors([/updates\/check|favicon/]), []);
});

webJourney('a page opened as a file says, in the learner\'s language, that it must be served', async (browser) => {
  const page = `file://${path.join(builtSite(), 'index.html')}`;
  for (const lang of ['de', 'it']) {
    await browser.navigate(page);
    await browser.exec((l) => { localStorage.setItem('fv_lang', l); }, lang);
    await browser.refresh();
    await browser.shown('#deck-list .no-decks', TRANSLATIONS[lang]['page.decks.needs_server']);
  }
});

webJourney('axe-core finds no serious violation in any state of the web build, and no contrast one in high contrast',
  async (browser) => {
    await browser.open();
    // A saved session that shows marked verbs, as the desktop sweep starts from.
    await browser.exec(() => localStorage.setItem('fv_app_app_data.json', JSON.stringify({
      'fv_session:smalltalk:10:flash': { cardIds: ['Sou da Alemanha.', 'Como está?', 'De onde és?'], history: [], ignore: [] },
    })));
    await browser.refresh();
    const problems = [];
    let states = 0;
    await walkStates(browser, async (label) => {
      states++;
      problems.push(...await checkState(browser, label));
    });
    // The browser has a microphone: a take is recorded and drawn.
    assert.equal(states, 19);
    assert.deepEqual(problems, []);
  }, { timeout: 300000 });
