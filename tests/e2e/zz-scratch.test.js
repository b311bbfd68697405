'use strict';
const { journey, sleep } = require('./lib/journey');
journey('play', async (app, t) => {
  await app.go(`trainer?deck=smalltalk&limit=10&mode=flash&t=${Date.now()}`);
  await app.nextCard();
  await app.keys('Space');
  await sleep(4000);
  const st = () => app.exec(() => [currentRecording() && currentRecording().state, document.getElementById('play-btn').textContent, typeof takeState, soundOutput() && soundOutput().state]);
  t.diagnostic(JSON.stringify(await st()));
  await app.exec(() => { window.__ev = []; for (const e of ['playing', 'pause', 'ended', 'error']) currentRecording().addEventListener(e, () => window.__ev.push(e)); });
  await app.exec(() => document.getElementById('play-btn').focus());
  await app.keys('Enter');
  await sleep(3000);
  t.diagnostic(JSON.stringify(await st()) + JSON.stringify(await app.exec(() => window.__ev)));
  t.diagnostic(app.output().split('\n').filter((l) => /ERROR|rror/.test(l) && !/updater/.test(l)).join(' / '));
});
