'use strict';
// Word progress: the review ladder and the answer rule that moves a card on
// it, and the mastered and due tests. Reading levels and laying saved
// records over a deck's items are deck-data.js's.
//
// Owns: no state.
// Uses: levelOf (deck-data.js).

// Review ladder: waiting time in seconds by level; levels above 5 use the last entry.
const INTERVALS = [0, 60, 600, 86400, 345600, 1209600];

function nowSeconds() {
  return Math.floor(Date.now() / 1000);
}

function intervalFor(lvl) {
  return INTERVALS[Math.min(levelOf(lvl), INTERVALS.length - 1)];
}

// One answer moves the in-memory item on the ladder; the caller saves the
// returned record afterwards.
function applyAnswerRule(item, correct, now = nowSeconds()) {
  const lvl = correct ? levelOf(item.lvl) + 1 : 0;
  const next = now + intervalFor(lvl);
  item.lvl = lvl;
  item.next = next;
  return { lvl, next };
}

function isMastered(lvl) {
  return levelOf(lvl) >= 5;
}

function isDue(next, now = nowSeconds()) {
  return (Number(next) || 0) <= now;
}
