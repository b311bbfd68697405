'use strict';
// Statistics of one deck in one training mode: counters, the spread over the
// six levels, and a way into training.
//
// Owns: _statsRenders (the latest rendering wins).
// Uses: loadDeckData, levelOf (deck-data.js); isDue, nowSeconds
// (trainer/progress.js); showPage, currentRoute, navigate, escapeHtml,
// settleFocus, beginRender (router.js); __ (i18n.js); growBar (theme.js).

const LEVEL_COLORS = ['#cfd8dc', '#ffab91', '#ffe082', '#a5d6a7', '#81c784', '#4caf50'];
const STATS_LEVEL_KEYS = [
  'page.stats.level_new',
  'page.stats.level_1min',
  'page.stats.level_10min',
  'page.stats.level_1day',
  'page.stats.level_4days',
  'page.stats.level_mastered',
];

// A slow earlier rendering (quick tab switches) never overwrites a later one:
// only the latest fills the page.
const _statsRenders = {};

function getLevelLabels() {
  return STATS_LEVEL_KEYS.map((key) => __(key));
}

async function showStats() {
  showPage('page-stats');
  const { params } = currentRoute();
  const deckId = params.get('deck');
  const mode = params.get('mode') || 'flash';
  if (!deckId) {
    navigate('');
    return;
  }
  const content = document.getElementById('stats-content');
  if (!content) return;
  const isLatest = beginRender(_statsRenders);
  // A switch of tabs by key keeps the focus on the tabs.
  const onTabs = !!document.activeElement && !!document.activeElement.closest('.stats-mode-tabs');
  // The level bars move from where they stood (another tab, another language).
  const before = [...content.querySelectorAll('.bar-fill')].map((fill) => fill.style.width);
  content.innerHTML = `<div class="no-decks">${__('page.stats.loading')}</div>`;
  try {
    const { title, items } = await loadDeckData(deckId, mode);
    if (!isLatest()) return;
    renderStats(content, deckId, title, items, mode, before);
    settleFocus(content.querySelector(onTabs ? '.stats-mode-tab.active' : 'h1') || content.querySelector('h1'));
  } catch (e) {
    if (!isLatest()) return;
    console.error('showStats failed:', e);
    content.innerHTML =
      `<div class="no-decks">${__('page.stats.error')} ` +
      `<button type="button" class="session-btn">${__('common.back')}</button></div>`;
    content.querySelector('.session-btn').addEventListener('click', () => navigate(''));
    settleFocus(content.querySelector('.session-btn'));
  }
}

function countStats(items) {
  const levels = [0, 0, 0, 0, 0, 0];
  let total = 0;
  let due = 0;
  const now = nowSeconds();
  for (const key of Object.keys(items || {})) {
    const item = items[key] !== null && typeof items[key] === 'object' ? items[key] : {};
    total++;
    levels[Math.min(levelOf(item.lvl), 5)]++;
    if (isDue(item.next, now)) due++;
  }
  return { total, due, levels, learned: levels[5], inProgress: total - levels[0] - levels[5] };
}

// before: the bars' widths on screen before, by level; they grow from there.
function renderStats(container, deckId, title, items, mode, before = []) {
  const counts = countStats(items);
  const labels = getLevelLabels();
  const box = (extra, caption, value) =>
    `<div class="stat-box${extra ? ' ' + extra : ''}">` +
    `<div class="stat-label">${caption}</div><div class="stat-value">${value}</div></div>`;
  // Tabs as a screen reader knows them: the shown one selected and the one
  // Tab stop; the arrow keys move between them.
  // (A hand-written mode shows the flash store with neither tab selected.)
  const shown = mode === 'write' ? 'write' : 'flash';
  const tab = (tabMode, caption) => {
    const on = mode === tabMode;
    return `<button type="button" class="stats-mode-tab${on ? ' active' : ''}" data-mode="${tabMode}" id="stats-tab-${tabMode}"`
      + ` role="tab" aria-selected="${on}" aria-controls="stats-panel" tabindex="${tabMode === shown ? 0 : -1}">${caption}</button>`;
  };
  const bars = counts.levels.map((count, level) =>
    '<div class="bar-row">' +
    `<span class="bar-label">${labels[level]}</span>` +
    '<div class="bar-bg"><div class="bar-fill"></div></div>' +
    `<span class="bar-count">${count}</span></div>`).join('');

  container.innerHTML =
    '<div class="stats-container">' +
    '<div class="stats-header">' +
    '<button type="button" class="back-btn" style="position: static; transform: none; flex-shrink: 0"' +
    ` aria-label="${__('common.back')}">\u2039</button>` +
    `<h1 tabindex="-1">${escapeHtml(title)}</h1></div>` +
    `<div class="stats-mode-tabs" role="tablist">${tab('flash', __('page.trainer.mode_flash'))}${tab('write', __('page.trainer.mode_write'))}</div>` +
    `<div id="stats-panel" role="tabpanel" aria-labelledby="stats-tab-${shown}">` +
    '<div class="stats-summary">' +
    box('', __('page.stats.total'), counts.total) +
    box('due', __('page.stats.due'), counts.due) +
    box('learned', __('page.stats.learned'), counts.learned) +
    box('learning', __('page.stats.in_progress'), counts.inProgress) +
    '</div>' +
    `<div class="chart-section"><h3>${__('page.stats.level_distribution')}</h3>${bars}</div>` +
    '</div>' +
    `<button type="button" class="train-link">${__('page.stats.learn_now')}</button>` +
    '</div>';

  container.querySelectorAll('.bar-fill').forEach((fill, level) => {
    fill.style.background = LEVEL_COLORS[level];
    growBar(fill, before[level], (counts.total ? (counts.levels[level] / counts.total) * 100 : 0) + '%');
  });
  const deckParam = encodeURIComponent(deckId);
  container.querySelector('.back-btn').addEventListener('click', () => navigate(''));
  const tabs = [...container.querySelectorAll('.stats-mode-tab')];
  tabs.forEach((button, i) => {
    button.addEventListener('click', () => navigate(`stats?deck=${deckParam}&mode=${button.dataset.mode}`));
    button.addEventListener('keydown', (event) => {
      const to = { ArrowLeft: i - 1, ArrowRight: i + 1, Home: 0, End: tabs.length - 1 }[event.key];
      if (to === undefined) return;
      event.preventDefault();
      const next = tabs[(to + tabs.length) % tabs.length];
      next.focus();
      next.click();
    });
  });
  container.querySelector('.train-link').addEventListener('click', () => {
    navigate(`trainer?deck=${deckParam}&mode=${encodeURIComponent(mode)}`);
  });
}
