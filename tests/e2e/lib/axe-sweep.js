'use strict';
// The accessibility sweep both the desktop window and the web build get:
// axe-core (pinned in package.json) over the app's states, in both themes and
// in high contrast. `app` is a driver with the journey helpers (journey.js).
const fs = require('node:fs');

const AXE = fs.readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');

async function axeRun(app, rules) {
  if (!(await app.exec(() => typeof window.axe === 'object'))) await app.exec(AXE);
  return app.execAsync(async (only) => {
    const options = { resultTypes: ['violations'] };
    if (only) options.runOnly = { type: 'rule', values: only };
    const result = await window.axe.run(document, options);
    return result.violations.map((v) => ({ id: v.id, impact: v.impact, nodes: v.nodes.map((n) => n.target.join(' ')) }));
  }, rules || null);
}

// The look is switched on the root alone (nothing stored), with transitions
// and animations held still so that colours are read at their end state.
function setLook(theme, contrast) {
  document.documentElement.setAttribute('data-theme', theme);
  if (contrast) document.documentElement.setAttribute('data-contrast', 'more');
  else document.documentElement.removeAttribute('data-contrast');
  if (!document.getElementById('test-still')) {
    const style = document.createElement('style');
    style.id = 'test-still';
    style.textContent = '*, *::before, *::after { transition: none !important; animation: none !important; }';
    document.head.appendChild(style);
  }
}

// axe in four looks: both themes as specified (no serious or critical
// violation but colour contrast), and both in high contrast (no contrast
// violation at all). Returns the problems found, labelled.
async function checkState(app, label) {
  const problems = [];
  for (const theme of ['dark', 'light']) {
    await app.exec(setLook, theme, false);
    for (const v of await axeRun(app)) {
      if (v.id !== 'color-contrast' && ['serious', 'critical'].includes(v.impact)) problems.push(`${label}, ${theme}: ${v.id} ${v.nodes.join(', ')}`);
    }
    await app.exec(setLook, theme, true);
    for (const v of await axeRun(app, ['color-contrast'])) problems.push(`${label}, ${theme}, high contrast: ${v.id} ${v.nodes.join(', ')}`);
  }
  await app.exec(setLook, 'dark', false);
  return problems;
}

// Walks through the app's states with `check(label)` at each.
async function walkStates(app, check) {
  await app.deckList();
  await check('deck list');
  await app.clickInPage('#lang-trigger');
  await app.waitFor(() => app.exec(() => document.querySelector('.lang-dropdown').classList.contains('active')));
  await check('language menu');
  await app.keys('Escape');
  await app.clickInPage('#account-trigger');
  await check('account menu');
  await app.keys('Escape');
  await app.clickInPage('.deck-card[data-deck-id="compras"] .info-btn');
  await app.shown('.deck-info-popup');
  await check('deck info');
  await app.keys('Escape');
  await app.gone('.deck-info-popup');

  await app.go('trainer?deck=smalltalk');
  await app.shown('.setup-box [data-mode]');
  await check('mode choice');
  await app.click('.setup-box [data-mode="flash"]');
  await app.shown('.setup-box [data-count]');
  await check('card count');
  await app.click('.setup-box [data-count="10"]');
  await app.shown('#flashcard');
  await check('flash card');
  await app.keys('Space');
  await app.shown('#controls');
  await check('turned card');
  // The learner's take: recorded where there is a microphone (the web
  // build's browser has one), else the line that says why not.
  await app.keys('r');
  await app.waitFor(() => app.exec(() => takeState() === 'recording' || takeProblem() !== null),
    { message: 'a take or the line' });
  if (await app.exec(() => takeState() === 'recording')) {
    await check('turned card, recording');
    await new Promise((r) => setTimeout(r, 800));
    await app.keys('r');
    await app.waitFor(() => app.exec(() => currentTake() !== null), { message: 'the take kept' });
    await app.shown('.take-waves');
  }
  await check('turned card with the take');
  await app.clickInPage('.verb-highlight');
  await app.shown('.verb-popup');
  await check('conjugation pop-up');
  await app.clickInPage('.vp-close');
  await app.clickInPage('.abort-btn');
  await app.shown('.confirm-popup');
  await check('abort dialog');
  await app.clickInPage('#confirm-cancel');

  await app.go(`trainer?deck=test&limit=1&mode=write&t=${Date.now()}`);
  await app.shown('#write-input');
  await check('writing card');
  await app.sendKeys('#write-input', 'nada');
  await app.keys('Enter');
  await app.shown('.write-next');
  await check('writing, judged wrong');
  await app.keys('Enter'); // the missed card comes again: answered right, the session ends
  await app.nextWritingCard();
  await app.sendKeys('#write-input', await app.exec(() => trainerState.currentWord));
  await app.keys('Enter');
  await app.shown('.finished-box');
  await check('finish screen');

  await app.go('stats?deck=a1');
  await app.shown('.train-link');
  await check('statistics');
  await app.go('settings');
  await app.shown('#contrast-toggle');
  await check('settings');
  await app.execAsync(() => importProgressSettings(new File(['not a progress file'], 'notes.json')));
  await app.shown('#settings-transfer-result');
  await check('settings, an import refused');
  // Clicked by the pointer, which stays on the button under the dialog.
  await app.click('#settings-reset-btn');
  await app.shown('.confirm-popup');
  await check('reset dialog');
  await app.clickInPage('#confirm-cancel');
}

module.exports = { axeRun, setLook, checkState, walkStates };
