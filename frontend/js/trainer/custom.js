'use strict';
// My Words: the learner's own list of word keys, trained like a deck.
//
// Owns: no state; the list lives in user_custom.json.
// Uses: loadCustomListToChange, saveCustomList, storageSetMember (storage.js);
// fetchDeckIndex, deckIndexEntries, deckIdOfEntry, fetchDeckFile, deckParts,
// CUSTOM_DECK_ID (deck-data.js); trainerState, withAnswersHeld, takeSession,
// saveSessionState, renderSessionView, trainerContainer (session.js);
// removeSessionCard (session-rules.js).

async function addToCustomList(event) {
  if (event && typeof event.stopPropagation === 'function') event.stopPropagation();
  const state = trainerState;
  if (!state || !state.currentWord) return;
  const word = state.currentWord;
  const button = event && event.currentTarget && event.currentTarget.nodeType === 1 ? event.currentTarget : null;
  try {
    const loaded = await loadCustomListToChange();
    const list = Array.isArray(loaded) ? loaded : [];
    if (list.includes(word)) return;
    list.push(word);
    await saveCustomList(list);
    if (button) button.remove();
  } catch (e) {
    console.error('addToCustomList failed:', e);
  }
}

async function removeFromCustomList(event) {
  if (event && typeof event.stopPropagation === 'function') event.stopPropagation();
  const state = trainerState;
  if (!state || !state.currentWord) return;
  const word = state.currentWord;
  // An answer being saved rewrites the same data file: none runs meanwhile,
  // and while one runs the removal does nothing.
  await withAnswersHeld(async () => {
    try {
      const loaded = await loadCustomListToChange();
      const list = Array.isArray(loaded) ? loaded : [];
      if (!list.includes(word)) return;
      await saveCustomList(list.filter((k) => k !== word));
      takeSession(state, removeSessionCard(state, word));
      await saveSessionState();
      await renderSessionView(trainerContainer());
    } catch (e) {
      console.error('removeFromCustomList failed:', e);
    }
  });
}

// Items for the listed keys, each taken from the first deck in index order
// that holds it. A deck answering with an error status is skipped; anything
// else going wrong leaves the personal deck empty as a whole.
async function buildCustomItems(customKeys) {
  const keys = Array.isArray(customKeys) ? customKeys : [];
  if (keys.length === 0) return {};
  try {
    const result = {};
    for (const entry of deckIndexEntries(await fetchDeckIndex())) {
      const deckId = deckIdOfEntry(entry);
      if (deckId === CUSTOM_DECK_ID) continue;
      const data = await fetchDeckFile(deckId);
      if (data === null) continue;
      const { items } = deckParts(data, deckId);
      for (const key of keys) {
        if (Object.hasOwn(items, key) && !Object.hasOwn(result, key)) {
          storageSetMember(result, key, { ...items[key] });
        }
      }
    }
    return result;
  } catch {
    return {};
  }
}
