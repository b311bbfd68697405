'use strict';
// The page's process can end under the app (a fault in the web engine): the
// window must not stay frozen on its last frame. It loads the page again
// where it was and tells the learner; the session goes on from what was
// saved.
const assert = require('node:assert/strict');
const fs = require('node:fs');
const { journey, sleep } = require('./lib/journey');

function pageProcess(app) {
  return app.processes().helpers.find((pid) => {
    try {
      return fs.readFileSync(`/proc/${pid}/comm`, 'utf8').trim().startsWith('WebKitWebProces');
    } catch {
      return false;
    }
  });
}

journey('a page process that dies is replaced: the page comes back where it was and says so', async (app) => {
  await app.go(`trainer?deck=a1&limit=10&mode=flash&t=${Date.now()}`);
  await app.nextCard();
  await app.answer(true);
  const word = await app.nextCard();
  const before = await app.session();
  const route = await app.url();
  const page = pageProcess(app);
  assert.ok(page, 'the page process is found');
  process.kill(page, 'SIGKILL');

  await app.waitFor(async () => {
    try {
      return await app.exec(() => !!document.getElementById('reloaded-notice'));
    } catch {
      return false; // the page is still coming back
    }
  }, { timeout: 20000, message: 'the page loaded again with its notice' });
  assert.notEqual(pageProcess(app), page, 'a new page process');
  assert.equal(await app.url(), route, 'the same place, the mark taken off the address');
  assert.match(await app.text('#reloaded-notice'), /neu geladen/);
  assert.equal(await app.exec(() => document.getElementById('live-region').textContent),
    await app.exec(() => __('app.reloaded')));
  // The session resumes from what was saved: the answered card stays answered.
  await app.waitFor(() => app.exec(() => typeof trainerState !== 'undefined' && !!trainerState
    && !!document.getElementById('flashcard')), { message: 'the session back on screen' });
  const after = await app.session();
  assert.deepEqual(after.history, before.history);
  assert.equal(after.currentWord, word);
  await app.click('#reloaded-notice .update-close');
  await app.gone('#reloaded-notice');
  await app.answer(false);
  await sleep(200);
  assert.equal((await app.dataJson()).word_progress[word].lvl, 0, 'answers are saved again');
});
