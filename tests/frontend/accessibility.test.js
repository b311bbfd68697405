'use strict';
// What a keyboard or screen-reader learner meets: where the focus goes, how
// menus and pop-ups hold and return it, what is marked as Portuguese, what
// the live region says, and the names, roles and states of the controls.
// Focus rings, contrast and axe's verdict are checked in the real window
// (tests/e2e/accessibility.test.js).
const test = require('node:test');
const assert = require('node:assert/strict');
const { openApp, deckAssets, deck } = require('./harness');

const DECKS = { t: deck(['Estou aqui.', 'Bom dia']) };

async function a11yApp(opts = {}) {
  const app = await openApp({
    assets: deckAssets(DECKS, { audio: () => ({ status: 200 }) }),
    storage: opts.storage,
    files: opts.files,
  });
  app.window.Math.random = () => 0;
  app.active = () => app.document.activeElement;
  app.live = () => app.$('#live-region');
  // A key pressed on the focused element, as a keyboard learner does.
  app.press = (key, init = {}) => app.key(key, init);
  return app;
}

test('menus open from their triggers by key, close on Escape or when the focus leaves, and give the focus back', async () => {
  const app = await a11yApp();
  for (const [trigger, first] of [['#lang-trigger', '#lang-menu .dropdown-item[data-lang="de"]'], ['#account-trigger', '#account-help']]) {
    const button = app.$(trigger);
    const wrapper = button.closest('.dropdown-wrapper');
    app.press('Tab', { target: app.document.body });
    button.focus();
    button.click(); // what Enter or Space on a focused button does
    assert.ok(wrapper.classList.contains('active'), trigger);
    assert.equal(button.getAttribute('aria-expanded'), 'true');
    assert.equal(app.active(), app.$(first), trigger + ': the focus goes into the menu');
    app.press('Escape');
    assert.ok(!wrapper.classList.contains('active'));
    assert.equal(button.getAttribute('aria-expanded'), 'false');
    assert.equal(app.active(), button, trigger + ': Escape gives the focus back');

    // Opened by the pointer the focus stays on the trigger; Tab past the menu closes it.
    button.dispatchEvent(new app.window.MouseEvent('mousedown', { bubbles: true }));
    button.click();
    assert.equal(app.active(), button);
    assert.ok(wrapper.classList.contains('active'));
    button.dispatchEvent(new app.window.FocusEvent('focusout', { bubbles: true, relatedTarget: app.$('#theme-btn') }));
    assert.ok(!wrapper.classList.contains('active'), trigger + ': closed once the focus left');
  }
  // The language in force is marked for a screen reader too.
  assert.deepEqual(app.$$('#lang-menu [aria-current="true"]').map((b) => b.dataset.lang), ['de']);
  app.close();
});

test('focus follows the learner: page headings after a route change, the heading again after an answer', async () => {
  const app = await a11yApp();
  assert.equal(app.active(), app.$('#decks-title'), 'the start page');
  await app.waitFor(() => app.$('.deck-card a.deck-title[href="#trainer?deck=t"]'));

  await app.openTrainer('trainer?deck=t');
  assert.equal(app.active(), app.$('.setup-box h1'));
  app.press('Tab', { target: app.document.body });
  app.$('.setup-box [data-mode="flash"]').focus();
  app.click('.setup-box [data-mode="flash"]');
  assert.equal(app.active(), app.$('.setup-box h1'), 'the count screen took the focus from the gone button');

  await app.openTrainer('trainer?deck=t&limit=10&mode=flash');
  const heading = app.$('#trainer-content h1');
  assert.equal(heading.textContent, 'Testdeck');
  assert.ok(heading.classList.contains('visually-hidden'));
  assert.equal(app.active(), heading);
  app.press(' ');
  app.$('.control-btn.right').focus();
  app.clock.now += 600;
  app.click('.control-btn.right');
  await app.settle();
  assert.equal(app.state().currentWord, 'Bom dia');
  assert.equal(app.active(), app.$('#trainer-content h1'), 'the answered card is gone; its page heading has the focus');

  // A focus still on screen stays where it is (a language switch redraws the page).
  app.$('#lang-trigger').focus();
  app.window.reRenderCurrentPage();
  await app.settle();
  assert.equal(app.active(), app.$('#lang-trigger'));

  await app.navigate('settings');
  assert.equal(app.active(), app.$('#settings-content h1'));
  await app.navigate('');
  assert.equal(app.active(), app.$('#decks-title'));
  app.close();
});

test('pop-ups and the dialog take the focus, keep Tab inside, and give it back to where it was', async () => {
  const app = await a11yApp();
  await app.openTrainer('trainer?deck=t&limit=10&mode=flash');
  app.press(' ');
  await app.settle();

  // The conjugation pop-up, opened by key from the marked verb.
  const verb = app.$('.verb-highlight');
  assert.equal(verb.getAttribute('role'), 'button');
  assert.equal(verb.tabIndex, 0);
  app.press('Tab', { target: app.document.body });
  verb.focus();
  app.press('Enter');
  const popup = app.$('.verb-popup');
  assert.equal(popup.getAttribute('role'), 'dialog');
  assert.equal(popup.getAttribute('aria-modal'), 'true');
  assert.equal(app.$('#' + popup.getAttribute('aria-labelledby')).textContent, 'estar');
  assert.equal(app.active(), app.$('.vp-close'));
  assert.equal(app.press('Tab').defaultPrevented, true, 'its one control keeps the focus');
  assert.equal(app.active(), app.$('.vp-close'));
  app.press('Escape');
  assert.ok(app.$('.verb-popup'), 'Escape leaves the conjugation pop-up open');
  // × reached by key keeps Enter for its own activation (which jsdom leaves
  // to us): the pop-up closes and the card beneath is not answered.
  assert.equal(app.press('Enter').defaultPrevented, false);
  app.active().click();
  await app.settle();
  assert.equal(app.$('.verb-popup'), null);
  assert.equal(app.active(), verb);
  assert.equal(app.state().currentWord, 'Estou aqui.');

  // The abort dialog opens on its safe button and cycles between its two.
  const abort = app.$('.abort-btn');
  abort.focus();
  abort.click();
  await app.settle();
  const box = app.$('.confirm-popup');
  assert.equal(box.getAttribute('role'), 'dialog');
  assert.equal(app.$('#' + box.getAttribute('aria-labelledby')).textContent, app.window.__('page.trainer.abort_confirm'));
  assert.equal(app.active(), app.$('#confirm-cancel'));
  app.$('#confirm-ok').focus();
  assert.equal(app.press('Tab').defaultPrevented, true);
  assert.equal(app.active(), app.$('#confirm-cancel'), 'Tab past the last goes round to the first');
  assert.equal(app.press('Tab', { shiftKey: true }).defaultPrevented, true);
  assert.equal(app.active(), app.$('#confirm-ok'), 'Shift+Tab before the first goes to the last');
  app.click('#confirm-cancel');
  await app.settle();
  assert.equal(app.active(), abort);

  // The info pop-up on the deck list: Escape closes it and the ℹ️ button has the focus again.
  await app.navigate('');
  app.window.appendDeckCard(app.$('#deck-list'), 'i', 'Info deck', 0, false, '<p>Hallo</p>');
  const info = app.$('.deck-card:last-child .info-btn');
  info.focus();
  info.click();
  assert.equal(app.$('.deck-info-popup').getAttribute('aria-label'), app.window.__('page.decks.info_btn'));
  assert.equal(app.active(), app.$('.deck-info-close'));
  app.press('Escape');
  assert.equal(app.$('.deck-info-popup'), null);
  assert.equal(app.active(), info);
  app.close();
});

test('a screen reader follows the session: Portuguese marked pt-PT, one live region, names in the UI language', async () => {
  for (const [lang, play, slow, close] of [['de', 'Aufnahme abspielen', 'Langsam abspielen', 'Schließen'], ['en', 'Play recording', 'Play slowly', 'Close']]) {
    const app = await a11yApp({ storage: { fv_lang: lang } });
    const live = app.live();
    assert.equal(live.getAttribute('aria-live'), 'polite');
    assert.ok(live.closest('main'));

    await app.openTrainer('trainer?deck=t&limit=10&mode=flash');
    const label = app.window.__('card.label.' + lang);
    assert.equal(live.textContent, `${label}: ${lang}:Estou aqui.`, 'the new card');
    assert.equal(app.$('.card-back-text').getAttribute('lang'), 'pt-PT');
    assert.equal(app.$('.card-front').closest('[lang]'), app.document.documentElement, 'the front is in the UI language');
    assert.deepEqual(['#play-btn', '#slow-btn', '.bookmark-btn'].map((c) => app.$(c).getAttribute('aria-label')),
      [play, slow, app.window.__('page.trainer.save_to_list')]);
    app.press(' ');
    assert.equal(live.textContent, 'Estou aqui.', 'the turned card');
    assert.equal(live.querySelector('span').lang, 'pt-PT');
    app.click('.verb-highlight');
    assert.equal(app.$('.vp-infin').lang, 'pt-PT');
    assert.ok(app.$$('.vp-table').every((t) => t.lang === 'pt-PT'));
    assert.equal(app.$('.vp-close').getAttribute('aria-label'), close);
    app.click('.vp-close');
    app.click('.bookmark-btn');
    await app.settle();
    assert.equal(live.textContent, app.window.__('page.trainer.saved_to_list'));

    // The writing view: its input, and a wrong answer's correction.
    await app.openTrainer('trainer?deck=t&limit=10&mode=write');
    assert.equal(app.$('#write-input').getAttribute('lang'), 'pt-PT');
    app.$('#write-input').value = 'nada';
    await app.window.checkWritingAnswer();
    await app.settle();
    assert.equal(live.textContent, app.window.__('page.trainer.write_wrong') + ' Estou aqui.');
    assert.equal(live.querySelector('span').lang, 'pt-PT');
    assert.equal(app.$('.write-wrong b').lang, 'pt-PT');
    assert.equal(app.active(), app.$('.write-next'), 'the way on has the focus the disabled input lost');
    app.close();
  }
});

test('a failed answer save is said aloud; the finished session is announced', async () => {
  const app = await a11yApp();
  await app.openTrainer('trainer?deck=t&limit=1&mode=flash');
  app.bridge.fail.write_data_file = 'write: No space left on device (os error 28)';
  app.press(' ');
  app.press('Enter');
  await app.settle();
  assert.equal(app.live().textContent, app.window.__('common.save_failed'));
  delete app.bridge.fail.write_data_file;
  app.clock.now += 600;
  app.press('Enter');
  await app.settle();
  assert.ok(app.$('.finished-box'));
  assert.equal(app.live().textContent, app.window.__('page.trainer.session_finished') + ' ' + app.window.__('page.trainer.session_done_msg'));
  assert.equal(app.active(), app.$('.finished-box h1'));
  app.close();
});

test('landmarks and headings, tabs with their state, labelled settings controls, named icon buttons', async () => {
  const app = await a11yApp({ storage: { fv_lang: 'en' } });
  const main = app.$('main');
  assert.deepEqual([...main.querySelectorAll(':scope > .page')].map((p) => p.id), ['page-decks', 'page-trainer', 'page-stats', 'page-settings']);
  const h1s = () => app.$$('.page:not(.hidden) h1').length;
  await app.waitFor(() => app.$('.deck-card .stats-btn'));
  assert.equal(h1s(), 1);
  const stats = app.$('.deck-card .stats-btn');
  assert.equal(stats.getAttribute('aria-label'), 'Statistics');
  assert.equal(app.$('#' + stats.getAttribute('aria-describedby')).textContent, 'Test deck');
  assert.equal(app.$('.deck-card .sort-up').getAttribute('aria-label'), 'Move up');
  assert.equal(app.$('.deck-card .sort-up').title, 'Nach oben', 'the tooltip stays as it was');

  await app.navigate('stats?deck=t&mode=write');
  await app.waitFor(() => app.$('.stats-mode-tab'));
  assert.equal(h1s(), 1);
  assert.equal(app.$('.stats-mode-tabs').getAttribute('role'), 'tablist');
  assert.deepEqual(app.$$('.stats-mode-tab').map((t) => [t.getAttribute('role'), t.getAttribute('aria-selected'), t.tabIndex]),
    [['tab', 'false', -1], ['tab', 'true', 0]]);
  assert.equal(app.$('[role="tabpanel"]').getAttribute('aria-labelledby'), 'stats-tab-write');
  assert.equal(app.$('#stats-content .back-btn').getAttribute('aria-label'), 'Back');
  app.$('.stats-mode-tab.active').focus();
  app.press('ArrowLeft');
  await app.settle();
  assert.match(app.window.location.hash, /mode=flash$/);
  await app.waitFor(() => app.$('.stats-mode-tab.active[data-mode="flash"]'));
  assert.equal(app.active(), app.$('.stats-mode-tab.active'), 'switched by key, the focus stays on the tabs');

  await app.navigate('settings');
  assert.equal(h1s(), 1);
  for (const [control, label] of [['#mute-toggle', 'Sound effects'], ['#streak-input', 'Streak (Test)']]) {
    const el = app.$(control);
    assert.equal(app.$('#' + el.getAttribute('aria-labelledby')).textContent, label);
    assert.ok(app.$('#' + el.getAttribute('aria-describedby')).textContent);
  }
  assert.equal(app.$('#mute-toggle').getAttribute('role'), 'switch');
  app.window.renderStreak({ count: 12 });
  assert.equal(app.$('#streak-badge').getAttribute('aria-label'), 'Day streak: 12');
  app.close();
});
