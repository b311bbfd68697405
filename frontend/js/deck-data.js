'use strict';
// Deck files as every reader takes them: the index, one deck with its items,
// metadata and title, the learner's progress laid over the items, and a
// card's level. The deck list, the trainer, the statistics page, My Words and
// the content tools all read decks through this file, so they cannot disagree
// about a deck's form or its cards. Part of the deck list's role, loaded just
// before decks.js; the content tools load it (with storage.js) on its own.
//
// Owns: no state; every read fetches afresh.
// Uses: storageIsObject (storage.js); getLang (i18n.js);
// at run time loadAllWordProgress, loadCustomList (storage.js) and
// buildCustomItems (trainer/custom.js).

const DECK_FOLDER_URL = 'data/flashcards/';
const DECK_INDEX_URL = DECK_FOLDER_URL + 'index.json';
const DECK_SORT_DEFAULT = 999;
const CUSTOM_DECK_ID = 'user_custom';

// Deck ids are plain file-name words; encoded all the same, so an odd id
// read from a route can only ever name a file inside the deck folder.
function deckFileUrl(deckId) {
  return DECK_FOLDER_URL + encodeURIComponent(deckId) + '.json';
}

// The deck id an index entry names: its file without a trailing ".json".
function deckIdOfEntry(entry) {
  const file = entry && typeof entry.file === 'string' ? entry.file : '';
  return file.endsWith('.json') ? file.slice(0, -'.json'.length) : file;
}

// The entries of a parsed index; none when it has no list of decks.
function deckIndexEntries(index) {
  return index && Array.isArray(index.decks) ? index.decks : [];
}

// The parsed index; a status that is not OK is a failure.
async function fetchDeckIndex() {
  const res = await fetch(DECK_INDEX_URL);
  if (!res.ok) throw new Error('deck index: HTTP ' + res.status);
  return res.json();
}

// The parsed deck file, or null when the asset set answers with an error
// status (a deck that is not there). A failed request or a body that is not
// JSON rejects: My Words tells the two apart.
async function fetchDeckFile(deckId) {
  const res = await fetch(deckFileUrl(deckId));
  if (!res.ok) return null;
  return res.json();
}

// The one rule for a deck file's forms:
//   full form: `items` (present and not null) holds the cards, `_metadata` the rest;
//   bare form: no `items` member, the file itself is the cards;
//   malformed: the file is not an object, so it is no deck at all (throws),
//   or its `items` is not an object, so the deck has no cards, rather than
//   reading its `_metadata` as cards.
function deckParts(data, deckId = '') {
  if (!storageIsObject(data)) throw new Error('deck ' + deckId + ': not a deck file');
  let items = data;
  if (data.items !== undefined && data.items !== null) {
    items = storageIsObject(data.items) ? data.items : {};
  }
  const metadata = storageIsObject(data._metadata) ? data._metadata : { titles: {} };
  return { items, metadata };
}

// Title in the UI language, else German, else the deck id; empty texts fall through.
function deckTitle(metadata, deckId) {
  const titles = storageIsObject(metadata.titles) ? metadata.titles : {};
  const lang = getLang();
  if (typeof titles[lang] === 'string' && titles[lang] !== '') return titles[lang];
  if (typeof titles.de === 'string' && titles.de !== '') return titles.de;
  return deckId;
}

// Position key in the deck list: lower first, 999 when there is none.
function deckSort(metadata) {
  return typeof metadata.sort === 'number' && Number.isFinite(metadata.sort) ? metadata.sort : DECK_SORT_DEFAULT;
}

// Info text (markup): a string serves every language; an object has one text
// per language and no fallback.
function deckInfo(metadata) {
  const info = metadata.info;
  if (typeof info === 'string') return info;
  if (storageIsObject(info)) {
    const text = info[getLang()];
    return typeof text === 'string' ? text : '';
  }
  return '';
}

// A stored level may be missing or odd in a hand-edited file: anything but a
// finite positive number (a text such as "3" included) counts as 0.
function levelOf(value) {
  return typeof value === 'number' && Number.isFinite(value) && value > 0 ? Math.floor(value) : 0;
}

// A card's level without a merge: its saved record's when there is one,
// else the item's own starting level.
function cardLevel(key, items, store) {
  let source = null;
  if (store && Object.hasOwn(store, key)) source = store[key];
  else if (items && Object.hasOwn(items, key)) source = items[key];
  return levelOf(source !== null && typeof source === 'object' ? source.lvl : undefined);
}

// Lays saved records over a freshly loaded item map, in place (both fields,
// whole). Records for keys the map does not hold are ignored.
function mergeProgress(items, store) {
  if (!items || !store || typeof store !== 'object') return items;
  for (const key of Object.keys(items)) {
    if (!Object.hasOwn(store, key)) continue;
    const rec = store[key];
    if (!rec || typeof rec !== 'object' || !items[key] || typeof items[key] !== 'object') continue;
    items[key].lvl = rec.lvl;
    items[key].next = rec.next;
  }
  return items;
}

// One deck for training or statistics: its items (for My Words the items
// assembled from the word list) with the mode's saved progress laid over
// them, its metadata and its title. Rejects when the deck file is missing,
// not JSON or not a deck.
async function loadDeckData(deckId, mode) {
  const data = await fetchDeckFile(deckId);
  if (data === null) throw new Error('deck ' + deckId + ': not in the asset set');
  let { items, metadata } = deckParts(data, deckId);
  if (deckId === CUSTOM_DECK_ID) items = await buildCustomItems(await loadCustomList());
  mergeProgress(items, await loadAllWordProgress(mode));
  return { items, metadata, title: deckTitle(metadata, deckId) };
}
