'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { openApp, deckAssets, deck } = require('./harness');

const plain = (v) => JSON.parse(JSON.stringify(v));

test('answer normalisation', async () => {
  const app = await openApp();
  const n = app.window.normalizeAnswer;
  const cases = [
    // typed, key, right?
    ['bom dia', 'Bom dia', true],
    ['BOM DIA', 'Bom dia', true],
    ['Até breve', 'Até breve!', true],
    ['eu amo-te', 'Eu amo-te.', true],
    ['eu amote', 'Eu amo-te.', true],
    ['eu amo te', 'Eu amo-te.', false],
    ['ola', 'Olá', false],
    ['Ola\u0301', 'Olá', true], // decomposed accent
    ['  olá  ', 'Olá', true],
    ['bom  dia', 'Bom dia', false],
    ['', 'Olá', false],
    ['d\u2019água', "d'água", false],
    ["d'água", "d'água", true],
    ['dagua', "d'água", false],
    ['x', '.,!?;:()[]{}"\'«»-_x', true],
    ['“sim”', '"sim"', false],
    ['sim', '«Sim»', true],
  ];
  for (const [typed, key, right] of cases) {
    assert.equal(n(typed) === n(key), right, JSON.stringify([typed, key]));
  }
  assert.equal(n('.,!?;:()[]{}"\'«»-_'), '');
  app.close();
});

async function writeApp(keys, opts = {}) {
  // No recordings unless a test offers them.
  const audio = (opts.extra && opts.extra.audio) || (() => ({ status: 404 }));
  const app = await openApp({ assets: deckAssets({ t: deck(keys) }, { index: false, audio }), files: opts.files });
  app.streakCalls = 0;
  app.window.updateStreak = () => { app.streakCalls++; };
  app.window.Math.random = () => 0;
  await app.openTrainer('trainer?deck=t&limit=10&mode=write');
  return app;
}

function type(app, text) {
  app.$('#write-input').value = text;
}

// Collects every text the countdown line shows.
function watchCountdown(app) {
  const seen = [];
  const obs = new app.window.MutationObserver(() => {
    const el = app.$('.write-countdown');
    if (el && seen[seen.length - 1] !== el.textContent) seen.push(el.textContent);
  });
  obs.observe(app.$('#trainer-content'), { subtree: true, childList: true, characterData: true });
  return seen;
}

test('right answer: confirmed, stored in the writing store, 0.5 s countdown, next card', async () => {
  const app = await writeApp(['Olá', 'Bom dia']);
  const first = app.state().currentWord;
  assert.equal(first, 'Olá');
  assert.equal(app.$('.card-label').textContent, app.window.cardLabel() + ' \u2192 PT');
  assert.equal(app.$('#flashcard'), null);
  assert.equal(app.$('#controls'), null);
  assert.ok(await app.waitFor(() => app.document.activeElement === app.$('#write-input')), 'focus goes to the input');
  const seen = watchCountdown(app);
  type(app, 'olá');
  const checking = app.window.checkWritingAnswer();
  app.click('.write-submit'); // judged once however quickly it comes again
  await checking;
  await app.settle();
  assert.ok(app.$('.write-correct'));
  const input = app.$('#write-input');
  assert.ok(input.disabled);
  assert.ok(input.classList.contains('write-input-disabled') && input.classList.contains('write-input-correct'));
  assert.ok(app.$('.write-submit'), 'the check button stays');
  assert.deepEqual(plain(app.state().history), ['Olá']);
  const now = Math.floor(app.clock.now / 1000);
  assert.deepEqual(app.data().word_progress_write, { 'Olá': { lvl: 1, next: now + 60 } });
  assert.equal(app.data().word_progress, undefined);
  assert.deepEqual(app.data()['fv_session:t:10:write'].history, ['Olá']);
  assert.equal(app.sounds.filter((s) => s.src === 'sounds/correct.wav').length, 1);
  assert.equal(app.streakCalls, 1);
  assert.ok(await app.waitFor(() => app.state().currentWord === 'Bom dia'));
  // The emptied line and the next card arrive in the same step.
  assert.deepEqual(seen, ['', '\u23F3 0.4s', '\u23F3 0.3s', '\u23F3 0.2s', '\u23F3 0.1s']);
  assert.equal(app.state().currentWord, 'Bom dia');
  assert.ok(!app.$('#write-input').disabled);
  app.close();
});

test('right answer with a recording: audio block, countdown ends with the playback', async () => {
  const app = await writeApp(['Olá', 'Bom dia'], { extra: { audio: () => ({ status: 200 }) } });
  type(app, 'Olá');
  await app.window.checkWritingAnswer();
  await app.settle();
  const block = app.$('.audio-container-write');
  const src = 'data/audio/' + app.window.generateCleanFileName('Olá') + '.mp3';
  assert.equal(block.getAttribute('data-src'), src);
  assert.equal(app.$('#play-btn').textContent, '\u23F8');
  assert.equal(block.nextElementSibling.id, 'write-result');
  assert.ok(app.sounds.some((s) => s.src === src && s.rate === 1));
  await app.wait(600);
  assert.equal(app.state().currentWord, 'Olá', 'waits for the end of the playback');
  app.endSounds(src);
  await app.settle();
  assert.equal(app.state().currentWord, 'Bom dia');
  assert.equal(app.state().history.length, 1);
  app.close();
});

test('a pause holds the next card until the recording has played to its end', async () => {
  const app = await writeApp(['Olá', 'Bom dia', 'Sim'], { extra: { audio: () => ({ status: 200 }) } });
  const src = (word) => 'data/audio/' + app.window.generateCleanFileName(word) + '.mp3';
  // Paused before it started, and paused while it played.
  for (const [word, pauseAt] of [['Olá', 'before'], ['Bom dia', 'during']]) {
    type(app, word);
    const checking = app.window.checkWritingAnswer();
    if (pauseAt === 'before') {
      await app.waitFor(() => app.$('#play-btn'));
      app.click('#play-btn');
    }
    await checking;
    await app.settle();
    if (pauseAt === 'during') {
      assert.ok(app.sounds.some((s) => s.src === src(word)));
      app.click('#play-btn');
    }
    assert.equal(app.$('#play-btn').textContent, '\u25B6', word);
    await app.wait(700);
    assert.equal(app.state().currentWord, word, `${word}: held`);
    app.click('#play-btn');
    await app.settle();
    assert.equal(app.$('#play-btn').textContent, '\u23F8');
    app.endSounds(src(word));
    await app.settle();
    assert.notEqual(app.state().currentWord, word, `${word}: moved on at its end`);
  }
  app.close();
});

test('wrong answer: right text shown, card moved to the end, next word by button or Enter once', async () => {
  const app = await writeApp(['Olá', 'Bom dia', 'Sim']);
  type(app, 'ola <b>');
  await app.window.checkWritingAnswer();
  await app.settle();
  const wrong = app.$('.write-wrong');
  assert.equal(wrong.querySelector('b').textContent, 'Olá');
  assert.ok(app.$('#write-input').disabled && app.$('#write-input').classList.contains('write-input-disabled'));
  assert.ok(!app.$('#write-input').classList.contains('write-input-correct'));
  assert.equal(app.$('.write-submit'), null);
  const st = app.state();
  assert.deepEqual(plain(st.sessionCards), ['Bom dia', 'Sim', 'Olá']);
  assert.deepEqual(plain(st.history), []);
  assert.deepEqual(plain(st.ignore), []);
  assert.deepEqual(app.data().word_progress_write['Olá'], { lvl: 0, next: Math.floor(app.clock.now / 1000) });
  assert.deepEqual(app.data()['fv_session:t:10:write'].cardIds, ['Bom dia', 'Sim', 'Olá']);
  assert.equal(app.sounds.filter((s) => s.src === 'sounds/wrong.wav').length, 1);
  const next = app.$('.write-next');
  assert.equal(next.previousElementSibling.id, 'write-result');

  // Enter on "Abbrechen", reached with the keyboard, is the button's own.
  app.key('Tab', { target: app.document.body });
  app.$('.abort-btn').focus();
  assert.equal(app.key('Enter').defaultPrevented, false);
  await app.settle();
  assert.equal(app.state().currentWord, 'Olá');
  app.$('.abort-btn').blur();

  app.key('Enter', { target: app.document.body });
  await app.settle();
  assert.equal(app.state().currentWord, 'Bom dia');
  const input = app.$('#write-input');
  app.key('Enter', { target: app.document.body });
  await app.settle();
  assert.equal(app.$('#write-input'), input, 'Enter is spent');
  assert.equal(app.window.eval('_writeNextKeyHandler'), null);
  app.close();
});

test('the missed card can come again at once; Enter binding ends with a new rendering or an abort', async () => {
  const app = await writeApp(['Olá', 'Bom dia']);
  app.window.Math.random = () => 0.99;
  type(app, 'nope');
  const first = app.state().currentWord;
  await app.window.checkWritingAnswer();
  await app.settle();
  app.click('.write-next');
  await app.settle();
  assert.equal(app.state().currentWord, first, 'moved to the end and drawn again');

  type(app, 'nope');
  await app.window.checkWritingAnswer();
  await app.settle();
  assert.ok(app.$('.write-next'));
  await app.window.showTrainer(); // e.g. the language changed
  await app.settle();
  const input = app.$('#write-input');
  const word = app.state().currentWord;
  app.key('Enter', { target: app.document.body });
  await app.settle();
  assert.equal(app.$('#write-input'), input);
  assert.equal(app.state().currentWord, word);

  type(app, 'nope');
  await app.window.checkWritingAnswer();
  await app.settle();
  app.click('.abort-btn');
  await app.settle();
  app.click('#confirm-ok');
  await app.settle();
  assert.equal(app.state(), null);
  const ev = app.key('Enter', { target: app.document.body });
  await app.settle();
  assert.equal(ev.defaultPrevented, false);
  assert.equal(app.window.eval('_writeNextKeyHandler'), null);
  assert.deepEqual(app.errors(), []);
  app.close();
});

test('a failed save stops the answer: no countdown, no next-word button, the card stays judged', async () => {
  for (const typed of ['Olá', 'ola']) {
    const app = await writeApp(['Olá', 'Bom dia']);
    app.bridge.fail.write_data_file = 'write: Permission denied (os error 13)';
    type(app, typed);
    await app.window.checkWritingAnswer();
    await app.settle();
    await app.wait(600);
    assert.ok(app.console.some((l) => l.text.startsWith('checkWritingAnswer failed:') && /Permission denied/.test(l.text)), typed);
    assert.equal(app.$('.write-countdown'), null, typed);
    assert.equal(app.$('.write-next'), null, typed);
    assert.ok(app.$('#write-input').disabled, typed);
    // A right answer keeps its check button, which judges nothing more; a wrong one has none.
    assert.equal(!!app.$('.write-submit'), typed === 'Olá', typed);
    assert.equal(app.state().currentWord, 'Olá', 'does not move on by itself');
    assert.equal(app.streakCalls, 0);
    assert.equal(app.data().word_progress_write, undefined);
    delete app.bridge.fail.write_data_file;
    const writes = app.bridge.callsOf('write_data_file').length;
    app.key('Enter', { target: app.document.body });
    if (app.$('.write-submit')) app.click('.write-submit');
    await app.settle();
    assert.ok(app.$('#write-input').disabled, typed);
    assert.equal(app.bridge.callsOf('write_data_file').length, writes, 'judged once');
    // The abort button is the way out.
    app.click('.abort-btn');
    await app.settle();
    app.click('#confirm-ok');
    await app.settle();
    assert.equal(app.state(), null, typed);
    app.close();
  }
});

test('an empty answer is wrong; the last right answer finishes', async () => {
  const app = await writeApp(['Olá']);
  await app.window.checkWritingAnswer();
  await app.settle();
  assert.equal(app.$('.write-wrong b').textContent, 'Olá');
  app.click('.write-next');
  await app.settle();
  type(app, 'Olá');
  await app.window.checkWritingAnswer();
  assert.ok(await app.waitFor(() => app.$('.finished-box')));
  assert.equal(app.sounds.filter((s) => s.src === 'sounds/finish.wav').length, 1);
  assert.ok(!('fv_session:t:10:write' in app.data()));
  app.close();
});

test('Space has no job in the writing view unless the learner moved to the control with Tab', async () => {
  const app = await writeApp(['Olá', 'Bom dia']);
  type(app, 'nada');
  // Checked by the key: the focus the view then moves to the next-word
  // button follows a key, but Space must not press it.
  app.key('Enter', { target: app.$('#write-input') });
  await app.settle();
  const next = app.$('.write-next');
  assert.equal(app.document.activeElement, next);
  assert.equal(app.key(' ', { target: next }).defaultPrevented, true);
  await app.settle();
  assert.equal(app.state().currentWord, 'Olá');

  // Reached with Tab, the control's own Space is left to it.
  app.key('Tab', { target: app.document.body });
  app.$('.abort-btn').focus();
  assert.equal(app.key(' ', { target: app.$('.abort-btn') }).defaultPrevented, false);
  app.close();
});
