'use strict';
// Takes the screenshots the AppStream metadata lists, of the real window in a
// virtual display, in English:
//
//   dbus-run-session -- xvfb-run -a -s "-screen 0 1600x1000x24" \
//     env WEBKIT_DISABLE_COMPOSITING_MODE=1 node host/desktop/screenshots/make-screenshots.js
//
// They are published beside each release at the addresses the metadata names.
const { execFileSync } = require('node:child_process');
const path = require('node:path');
const { startApp } = require('../../../tests/e2e/lib/app');

const OUT = __dirname;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function grab(app, name) {
  await sleep(600); // entry animations end
  const { width, height } = await app.exec(() => ({ width: window.outerWidth, height: window.outerHeight }));
  execFileSync('import', ['-window', 'root', '-crop', `${width}x${height}+0+0`, '+repage',
    path.join(OUT, `${name}.png`)]);
}

async function main() {
  const app = await startApp();
  try {
    const visible = (css) => app.waitFor(() => app.exec((c) => {
      const el = document.querySelector(c);
      return !!el && el.offsetParent !== null;
    }, css), { message: css });
    await visible('#deck-list .deck-card');
    await app.exec(() => { setLang('en'); reRenderCurrentPage(); });
    await visible('#deck-list .deck-card');
    await grab(app, 'deck-list');

    await app.exec(() => navigate('trainer?deck=a1&limit=10&mode=flash&t=1'));
    await visible('#flashcard');
    await app.click('#flashcard');
    await visible('#controls');
    await grab(app, 'flash-card');

    await app.exec(() => navigate('trainer?deck=compras&limit=10&mode=write&t=2'));
    await visible('#write-input');
    // Half of the answer typed, as a learner in the middle of it.
    const word = await app.exec(() => trainerState.currentWord);
    await app.sendKeys('#write-input', word.slice(0, Math.ceil(word.length / 2)));
    await grab(app, 'writing');
  } finally {
    await app.quit();
  }
}

main().catch((e) => { console.error(e); process.exit(1); });
