'use strict';
// The deck list, the start page: one row per deck with its mastered share,
// the learner's own order, and the info pop-up.

const DECK_FOLDER_URL = 'data/flashcards/';
const DECK_INDEX_URL = DECK_FOLDER_URL + 'index.json';
const DECK_RING_CIRCUMFERENCE = 2 * Math.PI * 15.5;
const DECK_SORT_DEFAULT = 999;

// Every rendering takes the next number; a rendering whose number is no longer
// the latest leaves the list alone, so two overlapping renderings (a language
// switch while decks load) never both append.
let _deckListGeneration = 0;
// Key handler of the open info pop-up; it lives exactly as long as the pop-up.
let _deckInfoKeyHandler = null;

function deckListHasOwn(obj, key) {
  return obj !== null && typeof obj === 'object' && Object.prototype.hasOwnProperty.call(obj, key);
}

function deckListIsPlainObject(value) {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

function deckFileUrl(deckId) {
  return DECK_FOLDER_URL + deckId + '.json';
}

// Items: the `items` member when present and not null, else the file itself.
function deckListItems(data) {
  if (!deckListIsPlainObject(data)) return {};
  if (data.items !== undefined && data.items !== null) {
    return deckListIsPlainObject(data.items) ? data.items : {};
  }
  return data;
}

function deckListMeta(data) {
  return deckListIsPlainObject(data) && deckListIsPlainObject(data._metadata) ? data._metadata : {};
}

// Title in the UI language, else German, else the deck id; empty strings fall through.
function deckListTitle(meta, deckId) {
  const titles = deckListIsPlainObject(meta.titles) ? meta.titles : {};
  const lang = getLang();
  if (typeof titles[lang] === 'string' && titles[lang] !== '') return titles[lang];
  if (typeof titles.de === 'string' && titles.de !== '') return titles.de;
  return deckId;
}

function deckListSort(meta) {
  return typeof meta.sort === 'number' && Number.isFinite(meta.sort) ? meta.sort : DECK_SORT_DEFAULT;
}

// A string serves every language; an object has one text per language and no fallback.
function deckListInfo(meta) {
  const info = meta.info;
  if (typeof info === 'string') return info;
  if (deckListIsPlainObject(info)) {
    const text = info[getLang()];
    return typeof text === 'string' ? text : '';
  }
  return '';
}

// Share of keys at level 5 or more, in whole percent with halves rounded up.
// Counting in integers first keeps exact halves exact (1 of 8 gives 13).
function deckMasteredPercent(keys, levelOf) {
  if (!keys.length) return 0;
  let mastered = 0;
  for (const key of keys) {
    if (levelOf(key) >= 5) mastered++;
  }
  return Math.floor((mastered * 100) / keys.length + 0.5);
}

// A level that is not a finite number (a text, true, a list) counts as 0,
// as in the trainer and the statistics.
function deckLevelOf(entry) {
  const lvl = entry !== null && typeof entry === 'object' ? entry.lvl : undefined;
  return typeof lvl === 'number' && Number.isFinite(lvl) ? lvl : 0;
}

function deckRecordLevel(store, key) {
  if (!deckListHasOwn(store, key)) return undefined;
  return deckLevelOf(store[key]);
}

// What a rendering needs from the learner's files, read once for all decks
// and started at once, so the reads overlap the deck files' requests: the
// flash-mode progress store and the saved deck order (one read of the app
// data document) and the personal word list. A failed read gives the
// defaults. Resolves to { store, order, customKeys }.
function deckListStoredData() {
  const doc = storageReadData().then(
    (data) => (deckListIsPlainObject(data) ? data : {}),
    () => ({}),
  );
  const custom = loadCustomList().then(
    (list) => (Array.isArray(list) ? list : []),
    () => [],
  );
  return Promise.all([doc, custom]).then(([data, customKeys]) => ({
    store: storageProgressOf(data),
    order: storageDeckOrderOf(data),
    customKeys,
  }));
}

function showDecks() {
  showPage('page-decks');
  const title = document.getElementById('decks-title');
  if (title) title.textContent = __('page.decks.title');
  loadDeckList();
}

// The deck id an index entry names: its file without ".json".
function deckIdOfEntry(entry) {
  const file = entry && typeof entry.file === 'string' ? entry.file : '';
  return file.endsWith('.json') ? file.slice(0, -'.json'.length) : file;
}

// The start page's files, asked for while the page is still loading (its
// fonts and style sheet), for the first rendering to use: the index, then
// every deck file it names, and what deckListStoredData reads. Started by the
// router only when the page opens on the deck list. null once used.
let _deckListEarly = null;

function deckListStartEarly() {
  const index = fetch(DECK_INDEX_URL).then(async (res) => {
    if (!res.ok) return { res };
    // Parsed here so the deck files can be asked for at once; a body that is
    // not JSON is kept as the failure the rendering would have met.
    const parsed = res.json();
    parsed.catch(() => {});
    const data = await parsed.catch(() => null);
    const deckFiles = new Map();
    const entries = data && Array.isArray(data.decks) ? data.decks : [];
    for (const entry of entries) {
      const deckId = deckIdOfEntry(entry);
      if (deckFiles.has(deckId)) continue;
      const deck = deckListFetchFile(deckId);
      deck.catch(() => {});
      deckFiles.set(deckId, deck);
    }
    return { res: { ok: true, json: () => parsed }, deckFiles };
  });
  index.catch(() => {});
  _deckListEarly = { index, changes: _fsChangeCount, stored: deckListStoredData() };
}

// What was read early, for the rendering that now starts; nothing when it is
// used already. A data file changed since then makes the stored reads stale.
function deckListTakeEarly() {
  const early = _deckListEarly;
  _deckListEarly = null;
  if (!early) return null;
  if (early.changes !== _fsChangeCount) early.stored = null;
  return early;
}

// The index is requested once: the response that decides between the two
// renderings is the one the normal rendering reads.
async function loadDeckList() {
  const generation = ++_deckListGeneration;
  const early = deckListTakeEarly();
  const stored = (early && early.stored) || deckListStoredData();
  let deckFiles = null;
  try {
    let res = null;
    try {
      if (early) {
        const got = await early.index;
        res = got.res;
        deckFiles = got.deckFiles || null;
      } else {
        res = await fetch(DECK_INDEX_URL);
      }
    } catch {
      res = null;
    }
    if (res && res.ok) await renderDecksFromIndex(generation, res, stored, deckFiles);
    else await renderDecksFromGlob(generation, stored);
  } catch (e) {
    console.error('loadDeckList failed:', e);
  }
}

// The parsed deck file; a status that is not OK is a failure.
async function deckListFetchFile(deckId) {
  const res = await fetch(deckFileUrl(deckId));
  if (!res.ok) throw new Error('HTTP ' + res.status);
  return res.json();
}

// early: the deck files asked for while the page loaded, when there are.
function fetchDeckFile(deckId, early) {
  const asked = early && early.get(deckId);
  if (asked) {
    early.delete(deckId);
    return asked;
  }
  return deckListFetchFile(deckId);
}

// Mastered share of a deck's own items: a saved flash record's level wins
// over the item's starting level.
function deckItemsPercent(items, store) {
  return deckMasteredPercent(Object.keys(items), (key) => {
    const fromStore = deckRecordLevel(store, key);
    return fromStore !== undefined ? fromStore : deckLevelOf(items[key]);
  });
}

// One row of the normal rendering; a deck that cannot be read still shows,
// under its index title at 0 %. stored: the promise of deckListStoredData.
async function buildIndexDeckRow(entry, stored, deckFiles) {
  const deckId = deckIdOfEntry(entry);
  const fallbackTitle = entry && typeof entry.title === 'string' && entry.title !== '' ? entry.title : deckId;
  try {
    const data = await fetchDeckFile(deckId, deckFiles);
    const meta = deckListMeta(data);
    const items = deckListItems(data);
    const custom = deckId === 'user_custom';
    const { store, customKeys } = await stored;
    const pct = custom
      // The personal deck file has no items: only progress records count.
      ? deckMasteredPercent(customKeys, (key) => deckRecordLevel(store, key) ?? 0)
      : deckItemsPercent(items, store);
    return {
      deckId,
      title: deckListTitle(meta, deckId),
      sort: deckListSort(meta),
      pct,
      custom,
      info: deckListInfo(meta),
    };
  } catch {
    return { deckId, title: fallbackTitle, sort: DECK_SORT_DEFAULT, pct: 0, custom: false, info: '' };
  }
}

// Saved positions win over sort values for the decks that have one; a deck the
// saved order does not know competes with its sort value.
function sortDeckRows(rows, order, pinCustom) {
  const hasOrder = Object.keys(order).length > 0;
  const keyOf = (row) => {
    if (hasOrder && deckListHasOwn(order, row.deckId) && typeof order[row.deckId] === 'number') {
      return order[row.deckId];
    }
    return row.sort;
  };
  rows.sort((a, b) => {
    if (hasOrder && pinCustom) {
      const ac = a.deckId === 'user_custom';
      const bc = b.deckId === 'user_custom';
      if (ac !== bc) return ac ? -1 : 1;
    }
    const ka = keyOf(a);
    const kb = keyOf(b);
    if (ka !== kb) return ka < kb ? -1 : 1;
    return a.position - b.position;
  });
  return rows;
}

// indexResponse: the index's response when loadDeckList has it already;
// stored: the promise of deckListStoredData when already started;
// deckFiles: deck files already asked for (see deckListStartEarly).
async function renderDecksFromIndex(generation, indexResponse, stored, deckFiles) {
  const gen = generation ?? ++_deckListGeneration;
  const isCurrent = () => gen === _deckListGeneration;
  const list = document.getElementById('deck-list');
  if (!list) return;
  const learner = stored || deckListStoredData();

  let index;
  try {
    const res = indexResponse || await fetch(DECK_INDEX_URL);
    if (!res.ok) return;
    index = await res.json();
  } catch {
    return; // the list keeps what it showed
  }
  if (!isCurrent()) return;
  list.innerHTML = '';

  const entries = index && Array.isArray(index.decks) ? index.decks : [];
  const rows = await Promise.all(entries.map((entry) => buildIndexDeckRow(entry, learner, deckFiles)));
  rows.forEach((row, i) => { row.position = i; });
  sortDeckRows(rows, (await learner).order, true);

  if (!isCurrent()) return;
  for (const row of rows) {
    appendDeckCard(list, row.deckId, row.title, row.pct, row.custom, row.info);
  }
  updateArrowStates();
}

// Deck ids from a folder listing served by a web server: links to ".json"
// files other than the index, in document order.
function deckIdsFromListing(html) {
  const doc = new DOMParser().parseFromString(html, 'text/html');
  const ids = [];
  for (const link of doc.querySelectorAll('a[href]')) {
    const href = link.getAttribute('href');
    if (!href.endsWith('.json') || href.includes('index.json')) continue;
    ids.push(href.replace('./', '').replace('.json', ''));
  }
  return ids;
}

async function buildListedDeckRow(deckId, stored) {
  try {
    const data = await fetchDeckFile(deckId);
    const meta = deckListMeta(data);
    const pct = deckItemsPercent(deckListItems(data), (await stored).store);
    return { deckId, title: deckListTitle(meta, deckId), sort: deckListSort(meta), pct };
  } catch {
    return { deckId, title: deckId, sort: DECK_SORT_DEFAULT, pct: 0 };
  }
}

function showDeckListStatus(list, markup) {
  list.innerHTML = '';
  const line = document.createElement('div');
  line.className = 'no-decks';
  line.innerHTML = markup; // catalogue text; `page.decks.empty_hint` carries markup
  list.appendChild(line);
}

async function renderDecksFromGlob(generation, stored) {
  const gen = generation ?? ++_deckListGeneration;
  const learner = stored || deckListStoredData();
  const isCurrent = () => gen === _deckListGeneration;
  const list = document.getElementById('deck-list');
  if (!list) return;
  if (isCurrent()) showDeckListStatus(list, __('page.decks.loading'));
  try {
    const res = await fetch(DECK_FOLDER_URL);
    // A folder without a listing (the embedded asset set) has no decks to offer.
    const deckIds = res.ok ? deckIdsFromListing(await res.text()) : [];
    if (!isCurrent()) return;
    list.innerHTML = '';
    if (deckIds.length === 0) {
      showDeckListStatus(list, __('page.decks.empty'));
      return;
    }
    const rows = await Promise.all(deckIds.map((deckId) => buildListedDeckRow(deckId, learner)));
    rows.forEach((row, i) => { row.position = i; });
    sortDeckRows(rows, (await learner).order, false);
    if (!isCurrent()) return;
    for (const row of rows) {
      appendDeckCard(list, row.deckId, row.title, row.pct, false, '');
    }
    updateArrowStates();
  } catch (e) {
    if (!isCurrent()) return;
    console.error('renderDecksFromGlob failed:', e);
    showDeckListStatus(list, __('page.decks.empty_hint'));
  }
}

function deckRingMarkup(pct, isCustom) {
  const arc = ((pct / 100) * DECK_RING_CIRCUMFERENCE).toFixed(1);
  const circumference = DECK_RING_CIRCUMFERENCE.toFixed(1);
  const arcColour = isCustom ? 'var(--color-custom-card-accent)' : 'var(--color-correct)';
  return (
    '<svg class="progress-ring" viewBox="0 0 36 36" width="36" height="36">' +
    '<circle class="progress-bg" cx="18" cy="18" r="15.5" fill="none" ' +
    'style="stroke: var(--color-bar-bg); stroke-width: 3"></circle>' +
    '<circle class="progress-fg" cx="18" cy="18" r="15.5" fill="none" ' +
    `style="stroke: ${arcColour}; stroke-width: 3; stroke-linecap: round" ` +
    `transform="rotate(-90 18 18)" stroke-dasharray="${arc} ${circumference}"></circle>` +
    '</svg>'
  );
}

function deckCardButton(className, glyph, tooltip, deckId) {
  const button = document.createElement('button');
  button.type = 'button';
  button.className = className;
  button.textContent = glyph;
  button.title = tooltip;
  button.setAttribute('data-deck', deckId);
  return button;
}

function appendDeckCard(list, deckId, title, pct, isCustom, info) {
  const card = document.createElement('div');
  card.className = isCustom ? 'deck-card deck-card-custom' : 'deck-card';
  card.dataset.deckId = deckId;
  const inner = document.createElement('div');
  inner.className = 'deck-card-inner';
  card.appendChild(inner);

  // The arrows, the info and the statistics buttons act on their own deck
  // only: their clicks stop at the button.
  const onButton = (action) => (event) => {
    event.stopPropagation();
    action();
  };

  if (!isCustom) {
    const arrows = document.createElement('div');
    arrows.className = 'deck-sort-btns';
    const up = deckCardButton('sort-btn sort-up', '\u25B2', 'Nach oben', deckId);
    const down = deckCardButton('sort-btn sort-down', '\u25BC', 'Nach unten', deckId);
    up.addEventListener('click', onButton(() => {
      moveDeck(deckId, -1).catch((e) => console.error('moveDeck failed:', e));
    }));
    down.addEventListener('click', onButton(() => {
      moveDeck(deckId, 1).catch((e) => console.error('moveDeck failed:', e));
    }));
    arrows.append(up, down);
    inner.appendChild(arrows);
  }

  const progress = document.createElement('div');
  progress.className = 'deck-progress';
  progress.innerHTML = deckRingMarkup(pct, isCustom);
  const label = document.createElement('span');
  label.className = 'progress-label';
  label.textContent = pct + '%';
  if (isCustom) label.style.color = 'var(--color-custom-card-accent)';
  progress.appendChild(label);
  inner.appendChild(progress);

  const titleEl = document.createElement('div');
  titleEl.className = 'deck-title';
  titleEl.innerHTML = escapeHtml(title);
  titleEl.setAttribute('data-deck', deckId);
  titleEl.addEventListener('click', () => navigate('trainer?deck=' + encodeURIComponent(deckId)));
  inner.appendChild(titleEl);

  if (typeof info === 'string' && info.trim() !== '') {
    const infoBtn = deckCardButton('icon-btn info-btn', '\u2139\uFE0F', __('page.decks.info_btn'), deckId);
    infoBtn.addEventListener('click', onButton(() => showDeckInfoPopup(info)));
    inner.appendChild(infoBtn);
  }

  const statsBtn = deckCardButton('icon-btn stats-btn', '\u{1F4CA}', __('page.decks.stats_btn'), deckId);
  statsBtn.addEventListener('click', onButton(() => navigate('stats?deck=' + encodeURIComponent(deckId))));
  inner.appendChild(statsBtn);

  list.appendChild(card);
  return card;
}

function deckCardsOnScreen() {
  return [...document.querySelectorAll('.deck-card')];
}

async function moveDeck(deckId, direction) {
  const cards = deckCardsOnScreen();
  const from = cards.findIndex((card) => card.dataset.deckId === deckId);
  if (from < 0) return;
  const to = from + direction;
  if (to < 0 || to >= cards.length) return; // already at that end: nothing to save
  if (direction < 0) cards[to].before(cards[from]);
  else cards[to].after(cards[from]);
  try {
    await persistDeckOrder();
  } finally {
    updateArrowStates();
  }
}

async function persistDeckOrder() {
  // No prototype, so that any deck id is stored as an ordinary member.
  const order = Object.create(null);
  deckCardsOnScreen().forEach((card, position) => {
    order[card.dataset.deckId] = position;
  });
  await saveDeckOrder(order);
}

function updateArrowStates() {
  const cards = deckCardsOnScreen();
  cards.forEach((card, i) => {
    const up = card.querySelector('.sort-up');
    const down = card.querySelector('.sort-down');
    if (up) up.style.opacity = i === 0 ? '0.3' : '1';
    if (down) down.style.opacity = i === cards.length - 1 ? '0.3' : '1';
  });
}

function showDeckInfoPopup(html) {
  closeDeckInfoPopup();

  const overlay = document.createElement('div');
  overlay.className = 'deck-info-overlay';
  const popup = document.createElement('div');
  popup.className = 'deck-info-popup';
  const close = document.createElement('button');
  close.type = 'button';
  close.className = 'deck-info-close';
  close.textContent = '\u00D7';
  const content = document.createElement('div');
  content.className = 'deck-info-content';
  content.innerHTML = html == null ? '' : String(html); // the deck's info text is markup
  popup.append(close, content);
  overlay.appendChild(popup);

  overlay.addEventListener('click', (event) => {
    if (event.target === overlay) closeDeckInfoPopup();
  });
  popup.addEventListener('click', (event) => event.stopPropagation());
  close.addEventListener('click', () => closeDeckInfoPopup());

  _deckInfoKeyHandler = (event) => {
    if (event.key === 'Escape') closeDeckInfoPopup();
  };
  document.addEventListener('keydown', _deckInfoKeyHandler);
  document.body.appendChild(overlay);
}

// Closes the info pop-up, whichever way it is closed, and ends its key handling.
function closeDeckInfoPopup() {
  for (const overlay of document.querySelectorAll('.deck-info-overlay')) overlay.remove();
  if (_deckInfoKeyHandler) {
    document.removeEventListener('keydown', _deckInfoKeyHandler);
    _deckInfoKeyHandler = null;
  }
}

