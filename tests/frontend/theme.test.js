'use strict';
const test = require('node:test');
const assert = require('node:assert');
const { loadApp } = require('./harness');

const MOON = '\u{1F319}';
const SUN = '\u2600\uFE0F';

test('theme: dark at first start, toggled by the button, remembered', async () => {
  const app = loadApp();
  await app.ready;
  const root = app.document.documentElement;
  const ls = app.window.localStorage;
  assert.equal(root.getAttribute('data-theme'), 'dark');
  assert.equal(app.$('#theme-btn').textContent, MOON);
  assert.equal(ls.getItem('fv_theme'), 'dark');
  for (const [theme, icon] of [['light', SUN], ['dark', MOON], ['light', SUN]]) {
    app.click('#theme-btn');
    assert.equal(root.getAttribute('data-theme'), theme);
    assert.equal(app.$('#theme-btn').textContent, icon);
    assert.equal(ls.getItem('fv_theme'), theme);
  }
  app.close();
});

test('theme: a stored light theme is applied at start', async () => {
  const app = loadApp({ storage: { fv_theme: 'light' } });
  await app.ready;
  assert.equal(app.document.documentElement.getAttribute('data-theme'), 'light');
  assert.equal(app.$('#theme-btn').textContent, SUN);
  app.close();
});

test('theme: an unknown stored value shows light with the sun, and one click makes it dark', async () => {
  const app = loadApp({ storage: { fv_theme: 'sepia' } });
  await app.ready;
  const root = app.document.documentElement;
  assert.equal(root.getAttribute('data-theme'), 'sepia');
  assert.equal(app.$('#theme-btn').textContent, SUN);
  app.click('#theme-btn');
  assert.equal(root.getAttribute('data-theme'), 'dark');
  assert.equal(app.$('#theme-btn').textContent, MOON);
  assert.equal(app.window.localStorage.getItem('fv_theme'), 'dark');
  app.close();
});
