'use strict';
// The deck list, the start page: one row per deck with its mastered share,
// the learner's own order, and the info pop-up.
//
// Owns: _deckListRenders (the latest rendering wins), _deckListEarly (the
// reads started while the page loads), _deckInfoKeyHandler (the open
// pop-up's Escape key).
// Uses: fetchDeckFile, deckParts, deckTitle, deckSort, deckInfo, cardLevel,
// deckIndexEntries, deckIdOfEntry, DECK_INDEX_URL, DECK_FOLDER_URL,
// DECK_SORT_DEFAULT, CUSTOM_DECK_ID (deck-data.js); storageReadData,
// storageProgressOf, storageDeckOrderOf, storageIsObject, loadCustomList,
// saveDeckOrder (storage.js); fsChangeCount (fs.js); isMastered
// (trainer/progress.js); showPage, navigate, escapeHtml, settleFocus,
// openDialog, closeDialog, beginRender (router.js); __ (i18n.js).

const DECK_RING_CIRCUMFERENCE = 2 * Math.PI * 15.5;

// Two overlapping renderings (a language switch while decks load) never both
// append: only the latest fills the list.
const _deckListRenders = {};
// Key handler of the open info pop-up; it lives exactly as long as the pop-up.
let _deckInfoKeyHandler = null;

// Share of keys at level 5 or more, in whole percent with halves rounded up.
// Counting in integers first keeps exact halves exact (1 of 8 gives 13).
function deckMasteredPercent(keys, levelOfKey) {
  if (!keys.length) return 0;
  let mastered = 0;
  for (const key of keys) {
    if (isMastered(levelOfKey(key))) mastered++;
  }
  return Math.floor((mastered * 100) / keys.length + 0.5);
}

// What a rendering needs from the learner's files, read once for all decks
// and started at once, so the reads overlap the deck files' requests: the
// flash-mode progress store and the saved deck order (one read of the app
// data document) and the personal word list. A failed read gives the
// defaults. Resolves to { store, order, customKeys }.
function deckListStoredData() {
  const doc = storageReadData().then(
    (data) => (storageIsObject(data) ? data : {}),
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
  settleFocus(title);
  loadDeckList();
}

// The start page's files, asked for while the page is still loading (its
// fonts and style sheet), for the first rendering to use: the index, then
// every deck file it names, and what deckListStoredData reads. Started by the
// router only when the page opens on the deck list. null once used.
let _deckListEarly = null;

// The deck files the build found named in the shipped index (the page's
// head carries them), asked for together with the index: asked for only
// once the index is in, they would reach the host while the app draws the
// page's first frame and wait for it. The index still decides what is
// shown; a file it does not name is never read. None when the head was not
// filled in (a page not built into the app).
function deckListAskAhead() {
  const meta = document.querySelector('meta[name="falavia-deck-files"]');
  const names = meta && meta.content && !meta.content.includes('@') ? meta.content.split(' ') : [];
  const ahead = new Map();
  for (const name of names) {
    let file;
    try {
      file = decodeURIComponent(name);
    } catch {
      continue;
    }
    const deckId = deckIdOfEntry({ file });
    if (deckId === '' || ahead.has(deckId)) continue;
    const deck = fetchDeckFile(deckId);
    deck.catch(() => {});
    ahead.set(deckId, deck);
  }
  return ahead;
}

function deckListStartEarly() {
  const asked = fetch(DECK_INDEX_URL);
  const ahead = deckListAskAhead();
  const index = asked.then(async (res) => {
    if (!res.ok) return { res };
    // Parsed here so the deck files can be asked for at once; a body that is
    // not JSON is kept as the failure the rendering would have met.
    const parsed = res.json();
    parsed.catch(() => {});
    const data = await parsed.catch(() => null);
    const deckFiles = new Map();
    for (const entry of deckIndexEntries(data)) {
      const deckId = deckIdOfEntry(entry);
      if (deckFiles.has(deckId)) continue;
      const deck = ahead.get(deckId) || fetchDeckFile(deckId);
      deck.catch(() => {});
      deckFiles.set(deckId, deck);
    }
    return { res: { ok: true, json: () => parsed }, deckFiles };
  });
  index.catch(() => {});
  _deckListEarly = { index, changes: fsChangeCount(), stored: deckListStoredData() };
}

// What was read early, for the rendering that now starts; nothing when it is
// used already. A data file changed since then makes the stored reads stale.
function deckListTakeEarly() {
  const early = _deckListEarly;
  _deckListEarly = null;
  if (!early) return null;
  if (early.changes !== fsChangeCount()) early.stored = null;
  return early;
}

// The index is requested once: the response that decides between the two
// renderings is the one the normal rendering reads.
async function loadDeckList() {
  const isLatest = beginRender(_deckListRenders);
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
    if (res && res.ok) await renderDecksFromIndex(isLatest, res, stored, deckFiles);
    else if (location.protocol === 'file:') showDeckListNeedsServer(isLatest);
    else await renderDecksFromGlob(isLatest, stored);
  } catch (e) {
    console.error('loadDeckList failed:', e);
  }
}

// A deck's parts, from the request made while the page loaded when there is
// one (early); a deck the asset set does not hold is a failure here.
async function deckListReadDeck(deckId, early) {
  const asked = early && early.get(deckId);
  if (asked) early.delete(deckId);
  return deckParts(await (asked || fetchDeckFile(deckId)), deckId);
}

// Mastered share of a deck's own items: a saved flash record's level wins
// over the item's starting level.
function deckItemsPercent(items, store) {
  return deckMasteredPercent(Object.keys(items), (key) => cardLevel(key, items, store));
}

// One row of the normal rendering; a deck that cannot be read still shows,
// under its index title at 0 %. stored: the promise of deckListStoredData.
async function buildIndexDeckRow(entry, stored, deckFiles) {
  const deckId = deckIdOfEntry(entry);
  const fallbackTitle = entry && typeof entry.title === 'string' && entry.title !== '' ? entry.title : deckId;
  try {
    const { items, metadata } = await deckListReadDeck(deckId, deckFiles);
    const custom = deckId === CUSTOM_DECK_ID;
    const { store, customKeys } = await stored;
    const pct = custom
      // The personal deck file has no items: only progress records count.
      ? deckMasteredPercent(customKeys, (key) => cardLevel(key, null, store))
      : deckItemsPercent(items, store);
    return {
      deckId,
      title: deckTitle(metadata, deckId),
      sort: deckSort(metadata),
      pct,
      custom,
      info: deckInfo(metadata),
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
    if (hasOrder && Object.hasOwn(order, row.deckId) && typeof order[row.deckId] === 'number') {
      return order[row.deckId];
    }
    return row.sort;
  };
  rows.sort((a, b) => {
    if (hasOrder && pinCustom) {
      const ac = a.deckId === CUSTOM_DECK_ID;
      const bc = b.deckId === CUSTOM_DECK_ID;
      if (ac !== bc) return ac ? -1 : 1;
    }
    const ka = keyOf(a);
    const kb = keyOf(b);
    if (ka !== kb) return ka < kb ? -1 : 1;
    return a.position - b.position;
  });
  return rows;
}

// isCurrent: whether this rendering is still the latest (beginRender);
// indexResponse: the index's response when loadDeckList has it already;
// stored: the promise of deckListStoredData when already started;
// deckFiles: deck files already asked for (see deckListStartEarly).
async function renderDecksFromIndex(isCurrent, indexResponse, stored, deckFiles) {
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

  const rows = await Promise.all(deckIndexEntries(index).map((entry) => buildIndexDeckRow(entry, learner, deckFiles)));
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
    const { items, metadata } = await deckListReadDeck(deckId);
    const pct = deckItemsPercent(items, (await stored).store);
    return { deckId, title: deckTitle(metadata, deckId), sort: deckSort(metadata), pct };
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

// A page opened as a file can fetch nothing beside it: it says it must be
// served rather than that there are no decks.
function showDeckListNeedsServer(isCurrent) {
  const list = document.getElementById('deck-list');
  if (list && isCurrent()) showDeckListStatus(list, __('page.decks.needs_server'));
}

async function renderDecksFromGlob(isCurrent, stored) {
  const learner = stored || deckListStoredData();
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

// name: what a screen reader calls the button, in the UI language (the glyph
// says nothing); titleId: the row's title, which tells the deck it acts on.
function deckCardButton(className, glyph, tooltip, deckId, name, titleId) {
  const button = document.createElement('button');
  button.type = 'button';
  button.className = className;
  button.textContent = glyph;
  button.title = tooltip;
  button.setAttribute('aria-label', name);
  button.setAttribute('aria-describedby', titleId);
  button.setAttribute('data-deck', deckId);
  return button;
}

function appendDeckCard(list, deckId, title, pct, isCustom, info) {
  const card = document.createElement('div');
  card.className = isCustom ? 'deck-card deck-card-custom' : 'deck-card';
  // Ids by place in the list: deck ids are data and stay out of them.
  const titleId = 'deck-title-' + list.querySelectorAll('.deck-card').length;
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
    const up = deckCardButton('sort-btn sort-up', '\u25B2', 'Nach oben', deckId, __('page.decks.move_up'), titleId);
    const down = deckCardButton('sort-btn sort-down', '\u25BC', 'Nach unten', deckId, __('page.decks.move_down'), titleId);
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

  // A link to the deck's trainer, so Tab reaches it and Enter opens it.
  const route = 'trainer?deck=' + encodeURIComponent(deckId);
  const titleEl = document.createElement('a');
  titleEl.className = 'deck-title';
  titleEl.id = titleId;
  titleEl.href = '#' + route;
  titleEl.innerHTML = escapeHtml(title);
  titleEl.setAttribute('data-deck', deckId);
  titleEl.addEventListener('click', (event) => {
    event.preventDefault();
    navigate(route);
  });
  inner.appendChild(titleEl);

  if (typeof info === 'string' && info.trim() !== '') {
    const infoBtn = deckCardButton('icon-btn info-btn', '\u2139\uFE0F', __('page.decks.info_btn'), deckId,
      __('page.decks.info_btn'), titleId);
    infoBtn.addEventListener('click', onButton(() => showDeckInfoPopup(info)));
    inner.appendChild(infoBtn);
  }

  const statsBtn = deckCardButton('icon-btn stats-btn', '\u{1F4CA}', __('page.decks.stats_btn'), deckId,
    __('page.decks.stats_btn'), titleId);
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
  // The neighbour moves, not the card: a card taken out of the document would
  // take the focus of its arrow with it, and a keyboard learner moving a deck
  // several places presses the same arrow again.
  if (direction < 0) cards[from].after(cards[to]);
  else cards[from].before(cards[to]);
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

// A dimmed arrow stays clickable and does nothing; a screen reader hears it as unavailable.
function updateArrowStates() {
  const cards = deckCardsOnScreen();
  const mark = (arrow, atEnd) => {
    if (!arrow) return;
    arrow.style.opacity = atEnd ? '0.3' : '1';
    arrow.setAttribute('aria-disabled', String(atEnd));
  };
  cards.forEach((card, i) => {
    mark(card.querySelector('.sort-up'), i === 0);
    mark(card.querySelector('.sort-down'), i === cards.length - 1);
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
  close.setAttribute('aria-label', __('common.close'));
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
  openDialog(popup, { label: __('page.decks.info_btn'), focus: close });
}

// Closes the info pop-up, whichever way it is closed, and ends its key handling.
function closeDeckInfoPopup() {
  for (const overlay of document.querySelectorAll('.deck-info-overlay')) {
    overlay.remove();
    closeDialog(overlay.querySelector('.deck-info-popup'));
  }
  if (_deckInfoKeyHandler) {
    document.removeEventListener('keydown', _deckInfoKeyHandler);
    _deckInfoKeyHandler = null;
  }
}

