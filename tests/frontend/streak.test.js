'use strict';
// A zone with summer time, so that the clock-change cases are real ones.
process.env.TZ = 'Europe/Berlin';

const test = require('node:test');
const assert = require('node:assert');
const { openApp } = require('./harness');

const at = (iso) => Date.parse(iso);
const stored = (app) => JSON.parse(app.window.localStorage.getItem('fv_streak'));
const streakStorage = (count, lastDate) => ({ fv_streak: JSON.stringify({ count, lastDate }) });

test('the page clock runs in a zone with summer time', async () => {
  const app = await openApp({});
  const w = app.window;
  assert.equal(new w.Date(at('2026-07-01T12:00:00Z')).getTimezoneOffset(), -120);
  assert.equal(new w.Date(at('2026-12-01T12:00:00Z')).getTimezoneOffset(), -60);
  app.close();
});

test('tiers by count: icon, class, number and tooltip', async () => {
  const app = await openApp({ storage: { fv_lang: 'en' } });
  const w = app.window;
  const FIRE = '\u{1F525}';
  const cases = [
    [0, 'streak-beginner', FIRE], [6, 'streak-beginner', FIRE], [7, 'streak-fire', FIRE],
    [29, 'streak-fire', FIRE], [30, 'streak-master', '\u{1F31F}'], [59, 'streak-master', '\u{1F31F}'],
    [60, 'streak-elite', '\u{1F48E}'], [89, 'streak-elite', '\u{1F48E}'], [90, 'streak-king', '\u{1F451}'],
    [179, 'streak-king', '\u{1F451}'], [180, 'streak-legend', '\u{1F3C6}'],
  ];
  const badge = app.$('#streak-badge');
  for (const [count, cls, icon] of cases) {
    w.renderStreak({ count, lastDate: '2026-12-16' });
    const iconEl = badge.querySelector('.streak-icon');
    assert.deepEqual([...iconEl.classList], ['streak-icon', cls], `count ${count}`);
    assert.equal(iconEl.textContent, icon, `count ${count}`);
    assert.equal(badge.querySelector('.streak-num').textContent, String(count));
    assert.equal(badge.title, `${w.__('page.streak.tooltip')} ${count}`);
  }
  assert.equal(badge.title, 'Day streak: 180');
  app.close();
});

test('first answer, same day, next day, a missed day', async () => {
  const app = await openApp({ now: at('2026-12-16T10:00:00Z') });
  const w = app.window;
  assert.deepEqual({ ...w.updateStreak() }, { count: 1, lastDate: '2026-12-16' });
  assert.deepEqual(stored(app), { count: 1, lastDate: '2026-12-16' });
  assert.equal(app.$('#streak-badge .streak-num').textContent, '1');

  // Same UTC day: nothing is written or drawn.
  w.localStorage.setItem('fv_streak', '{"count":1,"lastDate":"2026-12-16"}');
  app.$('#streak-badge').textContent = 'untouched';
  app.clock.now = at('2026-12-16T23:59:59Z');
  assert.equal(w.updateStreak().count, 1);
  assert.equal(w.localStorage.getItem('fv_streak'), '{"count":1,"lastDate":"2026-12-16"}');
  assert.equal(app.$('#streak-badge').textContent, 'untouched');

  app.clock.now = at('2026-12-17T00:00:01Z');
  assert.deepEqual(stored(app), { count: 1, lastDate: '2026-12-16' });
  assert.deepEqual({ ...w.updateStreak() }, { count: 2, lastDate: '2026-12-17' });
  app.clock.now = at('2026-12-19T08:00:00Z');
  assert.deepEqual({ ...w.updateStreak() }, { count: 1, lastDate: '2026-12-19' });
  assert.deepEqual(stored(app), { count: 1, lastDate: '2026-12-19' });
  app.close();
});

test('the UTC date decides, not the local one', async () => {
  const cases = [
    // Berlin in summer is UTC+2.
    ['01:00 local on two mornings', '2026-06-30', '2026-07-02T01:00:00+02:00', 6],
    ['23:30 then 00:30 local: one UTC date', '2026-07-01', '2026-07-02T00:30:00+02:00', 5],
  ];
  for (const [name, lastDate, now, count] of cases) {
    const app = await openApp({ now: at(now), storage: streakStorage(5, lastDate) });
    assert.equal(app.window.updateStreak().count, count, name);
    app.close();
  }
});

test('a change of the clocks never restarts a streak counted yesterday', async () => {
  // Berlin: summer time starts 2026-03-29 01:00 UTC and ends 2026-10-25 01:00 UTC.
  const cases = [
    ['before the clocks go forward', '2026-03-28', '2026-03-29T00:30:00Z', 11],
    ['23-hour local day, 23:00-24:00 UTC', '2026-03-28', '2026-03-29T23:30:00Z', 11],
    ['the day after the clocks went forward', '2026-03-29', '2026-03-30T23:30:00Z', 11],
    ['before the clocks go back', '2026-10-24', '2026-10-25T00:30:00Z', 11],
    ['25-hour local day, 00:00-01:00 UTC next day', '2026-10-25', '2026-10-26T00:30:00Z', 11],
    ['the day after the clocks went back', '2026-10-25', '2026-10-26T01:30:00Z', 11],
    ['a missed day across the forward change', '2026-03-27', '2026-03-29T23:30:00Z', 1],
    ['a missed day across the backward change', '2026-10-24', '2026-10-26T00:30:00Z', 1],
    ['a counted day that is today already', '2026-03-29', '2026-03-29T23:30:00Z', 10],
  ];
  for (const [name, lastDate, now, count] of cases) {
    const app = await openApp({ now: at(now), storage: streakStorage(10, lastDate) });
    const result = app.window.updateStreak();
    assert.equal(result.count, count, name);
    assert.equal(result.lastDate, now.slice(0, 10), name);
    app.close();
  }
});

test('unreadable or missing records count as none; start-up draws the record unchanged', async () => {
  for (const raw of ['{not json', 'null', '"text"']) {
    const app = await openApp({ storage: { fv_streak: raw } });
    assert.deepEqual({ ...app.window.loadStreak() }, { count: 0, lastDate: null }, raw);
    assert.deepEqual({ ...app.window.updateStreak() }, { count: 1, lastDate: '2026-12-16' }, raw);
    app.close();
  }

  // A broken streak keeps showing its count until the next answer.
  const app = await openApp({ storage: streakStorage(42, '2026-12-01') });
  app.window.initStreak();
  assert.equal(app.$('#streak-badge .streak-num').textContent, '42');
  assert.deepEqual(stored(app), { count: 42, lastDate: '2026-12-01' });
  // After a reset the badge shows 0 with the beginner icon.
  app.window.localStorage.removeItem('fv_streak');
  app.window.renderStreak();
  assert.equal(app.$('#streak-badge .streak-num').textContent, '0');
  assert.ok(app.$('#streak-badge .streak-icon').classList.contains('streak-beginner'));
  app.close();
});

test('a failed streak write does not stop the caller', async () => {
  const app = await openApp({});
  const w = app.window;
  w.Storage.prototype.setItem = () => { throw new Error('quota'); };
  assert.equal(w.updateStreak().count, 1);
  assert.equal(app.$('#streak-badge .streak-num').textContent, '1');
  assert.ok(app.console.some((l) => l.text.startsWith('updateStreak failed:')));
  app.close();
});
