'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { openApp } = require('./harness');

test('answer rule, merge, mastered and due', async (t) => {
  const app = await openApp();
  t.after(() => app.close());
  const w = app.window;
  const now = Math.floor(app.clock.now / 1000);

  await t.test('one answer moves the item on the ladder', () => {
    const cases = [
      // item before, answer, expected lvl, expected next - now
      [{ lvl: 0, next: 0 }, true, 1, 60],
      [{ lvl: 1, next: 5 }, true, 2, 600],
      [{ lvl: 2 }, true, 3, 86400],
      [{ lvl: 3 }, true, 4, 345600],
      [{ lvl: 4 }, true, 5, 1209600],
      [{ lvl: 5, next: 9 }, true, 6, 1209600],
      [{ lvl: 9 }, true, 10, 1209600],
      [{}, true, 1, 60],
      [{ de: 'x' }, true, 1, 60],
      [{ lvl: 0 }, false, 0, 0],
      [{ lvl: 3, next: now + 999 }, false, 0, 0],
      [{ lvl: 7 }, false, 0, 0],
    ];
    for (const [before, correct, lvl, wait] of cases) {
      const item = { ...before };
      const rec = w.applyAnswerRule(item, correct);
      assert.deepEqual({ ...rec }, { lvl, next: now + wait }, JSON.stringify([before, correct]));
      assert.equal(item.lvl, lvl);
      assert.equal(item.next, now + wait);
    }
  });

  await t.test('saved records replace both fields of held keys only', () => {
    const items = { a: { de: 'A', lvl: 0, next: 0 }, b: { de: 'B', lvl: 2, next: 7 } };
    w.mergeProgress(items, { a: { lvl: 4, next: 123 }, gone: { lvl: 5, next: 1 } });
    assert.deepEqual(JSON.parse(JSON.stringify(items)), {
      a: { de: 'A', lvl: 4, next: 123 }, b: { de: 'B', lvl: 2, next: 7 },
    });
  });

  await t.test('mastered from level 5, due when next has come', () => {
    assert.deepEqual([0, 4, 5, 6, undefined].map((l) => w.isMastered(l)), [false, false, true, true, false]);
    assert.deepEqual([0, undefined, now, now + 1].map((n) => w.isDue(n, now)), [true, true, true, false]);
  });
});
