'use strict';
// The daily streak: consecutive UTC calendar days with at least one answer,
// kept in browser storage and shown as the header badge.
//
// Owns: the browser-storage entry fv_streak.
// Uses: __ (i18n.js, when loaded).

const STREAK_STORAGE_KEY = 'fv_streak';
const STREAK_DAY_MS = 24 * 60 * 60 * 1000;

// Highest tier first; the first one the count reaches wins.
const STREAK_TIERS = [
  { min: 180, icon: '\u{1F3C6}', cls: 'streak-legend' },
  { min: 90, icon: '\u{1F451}', cls: 'streak-king' },
  { min: 60, icon: '\u{1F48E}', cls: 'streak-elite' },
  { min: 30, icon: '\u{1F31F}', cls: 'streak-master' },
  { min: 7, icon: '\u{1F525}', cls: 'streak-fire' },
  { min: 0, icon: '\u{1F525}', cls: 'streak-beginner' },
];

function loadStreak() {
  try {
    const raw = localStorage.getItem(STREAK_STORAGE_KEY);
    const data = raw ? JSON.parse(raw) : null;
    if (data !== null && typeof data === 'object') {
      const count = Number.isInteger(data.count) && data.count > 0 ? data.count : 0;
      const lastDate = typeof data.lastDate === 'string' ? data.lastDate : null;
      return { count, lastDate };
    }
  } catch {
    // unreadable: no streak
  }
  return { count: 0, lastDate: null };
}

function saveStreak(data) {
  localStorage.setItem(STREAK_STORAGE_KEY, JSON.stringify(data));
}

function todayStr() {
  return new Date().toISOString().slice(0, 10);
}

// Yesterday is today's UTC date minus one day, in UTC alone: a change of the
// local clocks never shifts which day counts as yesterday.
function isYesterday(dateStr) {
  if (typeof dateStr !== 'string') return false;
  const day = Date.parse(dateStr.slice(0, 10) + 'T00:00:00Z');
  if (Number.isNaN(day)) return false;
  const given = new Date(day).toISOString().slice(0, 10);
  const todayStart = Date.parse(todayStr() + 'T00:00:00Z');
  const yesterday = new Date(todayStart - STREAK_DAY_MS).toISOString().slice(0, 10);
  return given === yesterday;
}

function updateStreak() {
  const today = todayStr();
  const data = loadStreak();
  if (data.lastDate === today) return data;
  if (data.lastDate !== null && isYesterday(data.lastDate)) data.count += 1;
  else data.count = 1;
  data.lastDate = today;
  try {
    saveStreak(data);
  } catch (e) {
    // The answer that called us has been saved already; a lost streak write
    // must not stop the session.
    console.error('updateStreak failed:', e);
  }
  renderStreak(data);
  return data;
}

function streakTier(count) {
  return STREAK_TIERS.find((tier) => count >= tier.min) || STREAK_TIERS[STREAK_TIERS.length - 1];
}

function renderStreak(data) {
  const record = data || loadStreak();
  const n = Number(record && record.count);
  const count = Number.isFinite(n) && n > 0 ? Math.floor(n) : 0;
  const badge = document.getElementById('streak-badge');
  if (!badge) return;
  const tier = streakTier(count);
  badge.innerHTML =
    `<span class="streak-icon ${tier.cls}">${tier.icon}</span>` +
    `<span class="streak-num">${count}</span>`;
  const caption = typeof __ === 'function' ? __('page.streak.tooltip') : 'Day streak:';
  badge.title = caption + ' ' + count;
  // The badge is one picture to a screen reader, named by its tooltip.
  badge.setAttribute('aria-label', badge.title);
}

function initStreak() {
  renderStreak();
}
