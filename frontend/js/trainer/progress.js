'use strict';
// Review ladder: waiting time in seconds by level; levels above 5 use the last entry.
const INTERVALS = [0, 60, 600, 86400, 345600, 1209600];

function nowSeconds() {
  return Math.floor(Date.now() / 1000);
}

// A stored level may be missing or odd in a hand-edited file: anything but a
// finite positive number (a text such as "3" included) counts as 0.
function levelOf(value) {
  return typeof value === 'number' && Number.isFinite(value) && value > 0 ? Math.floor(value) : 0;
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

// Lays saved records over a freshly loaded item map (both fields, whole).
// Records for keys the map does not hold are ignored.
function mergeProgress(items, store) {
  if (!items || !store || typeof store !== 'object') return items;
  for (const key of Object.keys(items)) {
    if (!Object.prototype.hasOwnProperty.call(store, key)) continue;
    const rec = store[key];
    if (!rec || typeof rec !== 'object' || !items[key] || typeof items[key] !== 'object') continue;
    items[key].lvl = rec.lvl;
    items[key].next = rec.next;
  }
  return items;
}

function isMastered(lvl) {
  return levelOf(lvl) >= 5;
}

function isDue(next, now = nowSeconds()) {
  return (Number(next) || 0) <= now;
}
