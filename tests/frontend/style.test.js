'use strict';
// The style sheet compiles, both themes define the same tokens, and every
// font it names is shipped as WOFF2 with its licence.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { FRONTEND } = require('./harness');

function hasSassc() {
  try {
    execFileSync('sassc', ['--version'], { stdio: 'ignore' });
    return true;
  } catch {
    return false;
  }
}

function compile() {
  return execFileSync('sassc', [path.join(FRONTEND, 'scss/main.scss')], { encoding: 'utf8' });
}

function tokens(css, selector) {
  const start = css.indexOf(selector + ' {');
  assert.ok(start >= 0, selector);
  const block = css.slice(start, css.indexOf('}', start));
  return Object.fromEntries([...block.matchAll(/(--[a-z-]+):\s*([^;]+);/g)].map((m) => [m[1], m[2].trim()]));
}

test('style sheet: the same tokens in both themes, animations, stacking of the dialog', { skip: !hasSassc() && 'sassc missing' }, () => {
  const css = compile();
  const light = tokens(css, ':root');
  const dark = tokens(css, '[data-theme="dark"]');
  assert.deepEqual(Object.keys(dark).sort(), Object.keys(light).sort());
  // 30 tabled tokens, the accent colour, the keyboard focus ring and the
  // three colours of the learner's take (its two waveforms, recording).
  assert.equal(Object.keys(light).length, 35);
  assert.ok(light['--color-accent'] && dark['--color-accent']);
  assert.ok(light['--color-focus'] && dark['--color-focus']);
  assert.equal(light['--color-bg'], '#f4f7f6');
  assert.equal(dark['--color-bg'], '#121212');
  // Every token a rule uses is defined.
  for (const m of css.matchAll(/var\((--[a-z-]+)\)/g)) assert.ok(m[1] in light, m[1]);
  for (const name of ['streakPulse', 'streakGlow', 'streakSpin', 'streakRainbow', 'slideUp']) {
    assert.match(css, new RegExp('@keyframes ' + name + ' '), name);
  }
  assert.match(css, /\.hidden \{\s*display: none !important;/);
  // The card's type keeps its bounds; within them it follows the width and, in a short window, the height.
  assert.match(css, /\.card-front \{[^}]*font-size: clamp\(28px, min\(8vw, 5\.5vh\), 52px\);/);
  assert.match(css, /\.card-back-text \{[^}]*font-size: clamp\(22px, min\(6vw, 4vh\), 38px\);/);
  assert.match(css, /\.confirm-overlay \{[^}]*z-index: 2000;/);
});

test('fonts: the four Inter weights as WOFF2 beside their licence, and nothing else', { skip: !hasSassc() && 'sassc missing' }, () => {
  const css = compile();
  const urls = [...css.matchAll(/url\("?'?\.\.\/fonts\/([^'")]+)/g)].map((m) => m[1]);
  assert.deepEqual(urls.sort(), ['Inter18pt-Bold.woff2', 'Inter18pt-Medium.woff2', 'Inter18pt-Regular.woff2', 'Inter18pt-SemiBold.woff2']);
  const dir = path.join(FRONTEND, 'fonts');
  assert.deepEqual(fs.readdirSync(dir).sort(), [...urls, 'OFL.txt'].sort());
  for (const file of urls) {
    assert.equal(fs.readFileSync(path.join(dir, file)).subarray(0, 4).toString('latin1'), 'wOF2', file);
  }
  assert.match(fs.readFileSync(path.join(dir, 'OFL.txt'), 'utf8'), /SIL Open Font License/);
});
