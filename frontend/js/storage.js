'use strict';
// Named operations on the app data document and the personal word list, the
// index of every browser-storage key, and the full reset.
//
// Owns: no state; every operation reads the file anew.
// Uses: loadData, fsReadJSON, fsReadJSONToChange, fsWriteJSON, updateAppData,
// fsPendingChanges, DATA_FILE (fs.js).

const STORAGE_KEYS = {
  THEME: 'fv_theme',
  SESSION: 'fv_session',
  DECK_ORDER: 'fv_deck_order',
  CUSTOM_LIST: 'fv_user_custom',
};

const STORAGE_CUSTOM_FILE = 'user_custom.json';

function storageProgressName(mode) {
  return mode === 'write' ? 'word_progress_write' : 'word_progress';
}

function getSessionKey(deckId, limit, mode) {
  return STORAGE_KEYS.SESSION + ':' + deckId + ':' + limit + ':' + (mode || 'flash');
}

// Reads wait for changes already queued, so they see what was just saved.
async function storageReadData() {
  await fsPendingChanges(DATA_FILE);
  return loadData();
}

// Sets an own member even when key is "__proto__": a plain assignment would
// change the object's prototype instead, and the member would never be saved.
function storageSetMember(obj, key, value) {
  Object.defineProperty(obj, key, { value, writable: true, enumerable: true, configurable: true });
}

function storageIsObject(value) {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

// The mode's progress store of a document already read.
function storageProgressOf(data, mode) {
  const store = data[storageProgressName(mode)];
  return storageIsObject(store) ? store : {};
}

async function loadAllWordProgress(mode) {
  return storageProgressOf(await storageReadData(), mode);
}

function storageSetProgress(data, word, lvl, next, mode) {
  const name = storageProgressName(mode);
  if (!storageIsObject(data[name])) data[name] = {};
  storageSetMember(data[name], word, { lvl, next });
}

function saveWordProgress(word, lvl, next, mode) {
  return updateAppData((data) => {
    storageSetProgress(data, word, lvl, next, mode);
  });
}

function saveSession(deckId, limit, session, mode) {
  const key = getSessionKey(deckId, limit, mode);
  return updateAppData((data) => {
    data[key] = session;
  });
}

// An answer's two records in one change of the document: the word's progress
// record (progress.mode picks the store) and the session record of
// (session.deckId, session.limit, session.mode). One read and one write
// instead of two of each, and the file never holds one without the other.
function saveAnswerRecords(progress, session) {
  const key = getSessionKey(session.deckId, session.limit, session.mode);
  return updateAppData((data) => {
    storageSetProgress(data, progress.word, progress.lvl, progress.next, progress.mode);
    data[key] = session.record;
  });
}

async function loadSession(deckId, limit, mode) {
  const data = await storageReadData();
  const session = data[getSessionKey(deckId, limit, mode)];
  return session === undefined ? null : session;
}

// Writes the document even when there was no such session.
function clearSession(deckId, limit, mode) {
  const key = getSessionKey(deckId, limit, mode);
  return updateAppData((data) => {
    delete data[key];
  });
}

// The saved deck order of a document already read.
function storageDeckOrderOf(data) {
  const order = data[STORAGE_KEYS.DECK_ORDER];
  return storageIsObject(order) ? order : {};
}

async function loadDeckOrder() {
  return storageDeckOrderOf(await storageReadData());
}

function saveDeckOrder(order) {
  return updateAppData((data) => {
    data[STORAGE_KEYS.DECK_ORDER] = order;
  });
}

// Only texts are word keys; anything else in a damaged file is left out.
function storageWordKeysOf(list) {
  return Array.isArray(list) ? list.filter((key) => typeof key === 'string') : [];
}

async function loadCustomList() {
  await fsPendingChanges(STORAGE_CUSTOM_FILE);
  return storageWordKeysOf(await fsReadJSON(STORAGE_CUSTOM_FILE, []));
}

// The list as the start of a change of it: a file that exists but could not
// be read rejects, so that the save that would replace it never happens.
async function loadCustomListToChange() {
  await fsPendingChanges(STORAGE_CUSTOM_FILE);
  return storageWordKeysOf(await fsReadJSONToChange(STORAGE_CUSTOM_FILE, []));
}

function saveCustomList(list) {
  return fsWriteJSON(STORAGE_CUSTOM_FILE, list);
}

// Forgets all learning progress, sessions, the deck order, the streak and the
// settings; keeps theme, UI language and the personal word list. When the
// document cannot be written nothing else is removed either.
async function resetAllProgress() {
  await updateAppData((data) => {
    delete data.word_progress;
    delete data.word_progress_write;
    for (const key of Object.keys(data)) {
      if (key.startsWith(STORAGE_KEYS.SESSION + ':')) delete data[key];
    }
    delete data[STORAGE_KEYS.DECK_ORDER];
  });
  localStorage.removeItem(STORAGE_KEYS.CUSTOM_LIST);
  localStorage.removeItem('fv_streak');
  localStorage.removeItem('fv_settings');
}
