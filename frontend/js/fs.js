'use strict';
// Whole-file JSON reads and writes of the learner's data files, over whichever
// runtime the page finds itself in: the desktop host (bridge commands), a
// mobile shell (its file service) or a plain browser (browser storage).
//
// Owns: the queue of pending changes per data file (_fsQueues) and their
// count (_fsChangeCount, read through fsChangeCount).
// Uses: the command bridge (window.falavia) when present.

const DATA_FILE = 'app_data.json';
const FS_BROWSER_PREFIX = 'fv_app_';

// Pending change of each file name: the tail of that file's queue.
const _fsQueues = new Map();
// Changes of any data file queued so far, so a reader holding something read
// earlier can tell whether it may still be current.
let _fsChangeCount = 0;

// Asked afresh on every call: a test or a shell may install its object late.
function getRuntime() {
  let kind = 'browser';
  if (window.falavia) kind = 'desktop';
  else if (window.FalaviaMobile) kind = 'mobile';
  console.log('fs: detected ' + kind + ' runtime');
  return kind;
}

// The write itself, unqueued: only for use inside a queued change.
async function fsWriteText(filename, text) {
  const runtime = getRuntime();
  if (runtime === 'desktop') {
    await window.falavia.invoke('write_data_file', { filename, contents: text });
  } else if (runtime === 'mobile') {
    await window.FalaviaMobile.fs.writeTextFile(filename, text);
  } else {
    localStorage.setItem(FS_BROWSER_PREFIX + filename, text);
  }
}

// Serialised at once (later changes to data do not leak into the file), then
// written after every change of the file already under way.
async function fsWriteJSON(filename, data) {
  const text = JSON.stringify(data);
  return fsQueueChange(filename, () => fsWriteText(filename, text));
}

// A host error that means there is nothing to read: the file does not exist
// (the learner has none yet), or its bytes are not text. The host keeps such
// bytes aside before a save replaces them, as for any file the page cannot use.
function fsNothingToRead(error) {
  return typeof error === 'string'
    && (/\(os error 2\)$/.test(error) || error === 'read: stream did not contain valid UTF-8');
}

// The text of filename, or null when there is none. A file that exists but
// could not be read (no permission, an I/O error, a lost network share)
// rejects: it may hold months of progress that a change built on the default
// would replace.
async function fsReadText(filename) {
  const runtime = getRuntime();
  if (runtime === 'desktop') {
    try {
      return await window.falavia.invoke('read_data_file', { filename });
    } catch (e) {
      if (fsNothingToRead(e)) return null;
      throw e;
    }
  }
  if (runtime === 'mobile') {
    // Its service's errors do not tell a missing file from an unreadable one.
    try {
      return await window.FalaviaMobile.fs.readTextFile(filename);
    } catch {
      return null;
    }
  }
  return localStorage.getItem(FS_BROWSER_PREFIX + filename);
}

// A leading byte-order mark (some editors write one) is not part of the JSON;
// it is dropped with the next save. Text that is no JSON reads as the default.
function fsParseJSON(text, defaultValue) {
  if (typeof text !== 'string' || text === '') return defaultValue;
  try {
    return JSON.parse(text.charCodeAt(0) === 0xFEFF ? text.slice(1) : text);
  } catch {
    return defaultValue;
  }
}

// For a change of the file: its parsed content, or defaultValue when there is
// none to use; rejects when the file exists but could not be read.
async function fsReadJSONToChange(filename, defaultValue) {
  return fsParseJSON(await fsReadText(filename), defaultValue);
}

// For showing: defaultValue on any failure. It never rejects.
async function fsReadJSON(filename, defaultValue) {
  try {
    return await fsReadJSONToChange(filename, defaultValue);
  } catch {
    return defaultValue;
  }
}

// Runs change() after every earlier change of the same file has settled, so
// two read-modify-write cycles never start from the same old content. The
// returned promise carries change()'s own outcome; a failed change does not
// hold up the ones queued after it.
function fsQueueChange(filename, change) {
  _fsChangeCount++;
  const previous = _fsQueues.get(filename) || Promise.resolve();
  const run = previous.then(change, change);
  const tail = run.catch(() => {});
  _fsQueues.set(filename, tail);
  tail.then(() => {
    if (_fsQueues.get(filename) === tail) _fsQueues.delete(filename);
  });
  return run;
}

// How many data-file changes have been queued so far: a reader holding
// something read earlier compares two counts to tell whether it is current.
function fsChangeCount() {
  return _fsChangeCount;
}

// Settles once every change of filename queued so far has settled, so a read
// started after an un-awaited change sees its result.
function fsPendingChanges(filename) {
  return _fsQueues.get(filename) || Promise.resolve();
}

// The app data document is always an object; any other JSON value (an array,
// null, a number) found in the file is read as the empty document.
function fsAppDataOf(data) {
  if (data === null || typeof data !== 'object' || Array.isArray(data)) return {};
  return data;
}

async function loadData() {
  return fsAppDataOf(await fsReadJSON(DATA_FILE, {}));
}

async function saveData(data) {
  await fsWriteJSON(DATA_FILE, data);
}

// One read-modify-write of the app data document, queued behind any other
// change of it. mutate(doc) changes doc in place and may return a value.
function updateAppData(mutate) {
  return fsQueueChange(DATA_FILE, async () => {
    // A document that could not be read stops the change: the file stays.
    const data = fsAppDataOf(await fsReadJSONToChange(DATA_FILE, {}));
    const result = mutate(data);
    await fsWriteText(DATA_FILE, JSON.stringify(data));
    return result;
  });
}
