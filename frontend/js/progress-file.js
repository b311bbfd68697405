'use strict';
// The progress file: every piece of a learner's data (both data files and the
// small stored values) in one JSON file, to take out of the app and bring
// back on another computer, in a browser, or after a loss. Import checks the
// whole file before it changes anything, and keeps the current data first.
//
// Owns: the browser-storage entry fv_storage_persist (the browser was asked
// once to keep this app's storage).
// Uses: getRuntime, fsReadJSONToChange, fsWriteJSON, fsPendingChanges,
// DATA_FILE (fs.js); STORAGE_CUSTOM_FILE, storageSetMember (storage.js);
// SUPPORTED_LANGS, __ (i18n.js); and, only when their modules are loaded,
// getAppVersion (updater.js).

const PROGRESS_FORMAT = 'falavia-progress';
const PROGRESS_VERSION = 1;
// Larger than any learner's data by far; a bigger file is not ours.
const PROGRESS_MAX_BYTES = 20 * 1024 * 1024;
const PROGRESS_PERSIST_KEY = 'fv_storage_persist';
const PROGRESS_ZOOM_RANGE = [0.5, 2];

// --- shapes: what the app can use, part by part -----------------------------

function progressIsObject(value) {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

function progressIsTextList(value) {
  return Array.isArray(value) && value.every((entry) => typeof entry === 'string');
}

function progressIsCount(value) {
  return Number.isInteger(value) && value >= 0;
}

function progressIsRecord(record) {
  return progressIsObject(record) && progressIsCount(record.lvl) && Number.isFinite(record.next);
}

// One member of the app data document. Members the app does not know are
// kept as they come: the document may hold them.
function progressMemberIsSound(name, value) {
  if (name === 'word_progress' || name === 'word_progress_write') {
    return progressIsObject(value) && Object.values(value).every(progressIsRecord);
  }
  if (name.startsWith('fv_session:')) {
    return progressIsObject(value) && progressIsTextList(value.cardIds)
      && (value.history === undefined || progressIsTextList(value.history))
      && (value.ignore === undefined || progressIsTextList(value.ignore));
  }
  if (name === 'fv_deck_order') {
    return progressIsObject(value) && Object.values(value).every(Number.isFinite);
  }
  return true;
}

function progressAppDataIsSound(doc) {
  return progressIsObject(doc) && Object.entries(doc).every(([name, value]) => progressMemberIsSound(name, value));
}

// The stored small values, each as the module that owns it reads it back.
const PROGRESS_STORED = {
  fv_theme: {
    sound: (value) => value === 'dark' || value === 'light',
    read: (text) => text,
    write: (value) => value,
  },
  fv_lang: {
    sound: (value) => SUPPORTED_LANGS.includes(value),
    read: (text) => text,
    write: (value) => value,
  },
  fv_settings: {
    sound: (value) => progressIsObject(value)
      && (value.muted === undefined || typeof value.muted === 'boolean')
      && (value.highContrast === undefined || typeof value.highContrast === 'boolean'),
    read: JSON.parse,
    write: JSON.stringify,
  },
  fv_streak: {
    sound: (value) => progressIsObject(value) && progressIsCount(value.count)
      && (value.lastDate === null || (typeof value.lastDate === 'string' && /^\d{4}-\d{2}-\d{2}$/.test(value.lastDate))),
    read: JSON.parse,
    write: JSON.stringify,
  },
};

function progressZoomIsSound(zoom) {
  return zoom === null || (Number.isFinite(zoom) && zoom >= PROGRESS_ZOOM_RANGE[0] && zoom <= PROGRESS_ZOOM_RANGE[1]);
}

// --- the file ---------------------------------------------------------------

// Why a progress file cannot be imported, as a catalogue key; null when it can.
function progressFileProblem(file) {
  if (!progressIsObject(file) || file.format !== PROGRESS_FORMAT) return 'page.settings.import_foreign';
  if (file.version !== PROGRESS_VERSION) {
    return Number.isInteger(file.version) && file.version > PROGRESS_VERSION
      ? 'page.settings.import_newer' : 'page.settings.import_damaged';
  }
  const files = file.files;
  const stored = file.stored;
  if (!progressIsObject(files) || !progressAppDataIsSound(files[DATA_FILE])
    || !progressIsTextList(files[STORAGE_CUSTOM_FILE]) || !progressIsObject(stored)) {
    return 'page.settings.import_damaged';
  }
  for (const [key, value] of Object.entries(stored)) {
    if (!Object.prototype.hasOwnProperty.call(PROGRESS_STORED, key) || !PROGRESS_STORED[key].sound(value)) {
      return 'page.settings.import_damaged';
    }
  }
  if (file.zoom !== undefined && !progressZoomIsSound(file.zoom)) return 'page.settings.import_damaged';
  return null;
}

// Reads a chosen file's text: { file } when it can be imported, else
// { problem } with the catalogue key of the reason.
function readProgressFile(text) {
  if (typeof text !== 'string' || text.length > PROGRESS_MAX_BYTES) return { problem: 'page.settings.import_foreign' };
  let file;
  try {
    file = JSON.parse(text.charCodeAt(0) === 0xFEFF ? text.slice(1) : text);
  } catch {
    // Cut short or garbled: ours if it says so at its start.
    return { problem: text.includes('"' + PROGRESS_FORMAT + '"') ? 'page.settings.import_damaged' : 'page.settings.import_foreign' };
  }
  const problem = progressFileProblem(file);
  return problem ? { problem } : { file };
}

// The app data document as the app uses it: a member of a shape it cannot
// use (a damaged store, a broken session) is left out, so an exported file
// always passes the import's checks.
function progressUsableAppData(doc) {
  const out = {};
  if (!progressIsObject(doc)) return out;
  for (const [name, value] of Object.entries(doc)) {
    if (progressMemberIsSound(name, value)) storageSetMember(out, name, value);
  }
  return out;
}

function progressStoredValues() {
  const stored = {};
  for (const [key, kind] of Object.entries(PROGRESS_STORED)) {
    const text = localStorage.getItem(key);
    if (text === null) continue;
    try {
      const value = kind.read(text);
      if (kind.sound(value)) stored[key] = value;
    } catch {
      // Unreadable: its owner reads it as the default, and so does the file.
    }
  }
  return stored;
}

async function progressAppVersion() {
  if (typeof getAppVersion !== 'function') return null;
  try {
    return await getAppVersion();
  } catch {
    return null;
  }
}

// The zoom the desktop keeps for this learner (null: the desktop's own);
// undefined where the runtime has none.
async function progressZoom() {
  if (getRuntime() !== 'desktop') return undefined;
  return window.falavia.invoke('get_zoom', {});
}

// Everything, as one progress file (an object). Rejects when a data file
// exists but cannot be read: a file without it would not be the learner's.
async function buildProgressFile(now = new Date()) {
  await fsPendingChanges(DATA_FILE);
  await fsPendingChanges(STORAGE_CUSTOM_FILE);
  const appData = progressUsableAppData(await fsReadJSONToChange(DATA_FILE, {}));
  const customList = await fsReadJSONToChange(STORAGE_CUSTOM_FILE, []);
  const file = {
    format: PROGRESS_FORMAT,
    version: PROGRESS_VERSION,
    exported: now.toISOString(),
    app_version: await progressAppVersion(),
    runtime: getRuntime(),
    files: {
      [DATA_FILE]: appData,
      [STORAGE_CUSTOM_FILE]: progressIsTextList(customList) ? customList : [],
    },
    stored: progressStoredValues(),
  };
  const zoom = await progressZoom();
  if (zoom !== undefined) file.zoom = progressZoomIsSound(zoom) ? zoom : null;
  return file;
}

function progressFileText(file) {
  return JSON.stringify(file, null, 2) + '\n';
}

// A name for the saved file, by the day it was made: falavia-progress-2026-12-17.json.
function progressFileName(now = new Date(), tag = '') {
  return 'falavia-progress' + tag + '-' + now.toISOString().slice(0, 10) + '.json';
}

// Replaces all of the learner's data with a checked file's. Each data file
// is one whole write; the small values follow once both are stored, so a
// failing write leaves them as they were. The zoom comes last, only where
// the runtime keeps one.
async function applyProgressFile(file) {
  await fsWriteJSON(DATA_FILE, file.files[DATA_FILE]);
  await fsWriteJSON(STORAGE_CUSTOM_FILE, file.files[STORAGE_CUSTOM_FILE]);
  for (const [key, kind] of Object.entries(PROGRESS_STORED)) {
    if (Object.prototype.hasOwnProperty.call(file.stored, key)) localStorage.setItem(key, kind.write(file.stored[key]));
    else localStorage.removeItem(key);
  }
  if (file.zoom !== undefined && getRuntime() === 'desktop') {
    await window.falavia.invoke('set_zoom', { zoom: file.zoom });
  }
}

// --- where the file goes ----------------------------------------------------

// The browser saves a download; the learner's browser decides where.
function progressDownload(text, name) {
  const url = URL.createObjectURL(new Blob([text], { type: 'application/json' }));
  const link = document.createElement('a');
  link.href = url;
  link.download = name;
  link.hidden = true;
  document.body.appendChild(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 60000);
}

// Saves the text where the learner chooses. Resolves with where it went (a
// path on the desktop, the name in a browser), or null when the learner
// cancelled the desktop's save dialog.
async function saveProgressText(text, name) {
  if (getRuntime() === 'desktop') {
    return window.falavia.invoke('save_progress_file', { name, contents: text, title: __('page.settings.export_btn') });
  }
  progressDownload(text, name);
  return name;
}

// Keeps `current` (the progress file of the data an import is about to
// replace): on the desktop as a dated file beside the data files (resolves
// with its path), in a browser as a download (resolves with its name).
async function keepCurrentProgress(current, now = new Date()) {
  const text = progressFileText(current);
  if (getRuntime() === 'desktop') return window.falavia.invoke('keep_before_import', { contents: text });
  const name = progressFileName(now, '-before-import');
  progressDownload(text, name);
  return name;
}

// --- the browser's storage --------------------------------------------------

// In a plain browser the learner's data lives in storage the browser may
// clear when space runs short. It is asked once to keep it; some browsers
// ask the learner, and asking at every start would nag.
function askStoragePersistence() {
  if (getRuntime() !== 'browser') return;
  const storage = navigator.storage;
  if (!storage || typeof storage.persist !== 'function') return;
  if (localStorage.getItem(PROGRESS_PERSIST_KEY) !== null) return;
  localStorage.setItem(PROGRESS_PERSIST_KEY, 'asked');
  Promise.resolve(storage.persist()).catch((e) => console.error('askStoragePersistence failed:', e));
}

// Whether the browser keeps this app's storage: true, false, or null where
// it cannot say (or outside a browser).
async function storageIsPersistent() {
  if (getRuntime() !== 'browser') return null;
  const storage = navigator.storage;
  if (!storage || typeof storage.persisted !== 'function') return null;
  try {
    return (await storage.persisted()) === true;
  } catch {
    return null;
  }
}
