'use strict';
// The running training session: building or resuming it, picking cards,
// applying answers, finishing and aborting.
let trainerState = null;
let _submitting = false; // a flash-card answer (or a list removal) is being processed
let _lastSubmit = 0;     // ms: start of the last accepted flash-card answer
let _renderToken = 0;    // newest card render; older renders still preparing give way

const ANSWER_WINDOW_MS = 500;

function trainerContainer() {
  return document.getElementById('trainer-content');
}

function startSession(deckId, limit, mode) {
  navigate('trainer?deck=' + encodeURIComponent(deckId) + '&limit=' + limit
    + '&mode=' + encodeURIComponent(mode || 'flash') + '&t=' + Date.now());
}

function hasItem(items, key) {
  return Object.prototype.hasOwnProperty.call(items, key);
}

function orderByNext(items) {
  const nextOf = (key) => {
    const item = items[key];
    return (item && Number(item.next)) || 0;
  };
  // Array sort is stable: equal due times keep the deck's order.
  return Object.keys(items).sort((a, b) => nextOf(a) - nextOf(b));
}

async function startTraining(container, deckId, deckData, limit, mode) {
  mode = mode || 'flash';
  const items = deckData.items;
  const wordKeys = orderByNext(items);
  const saved = await loadSession(deckId, limit, mode);
  let sessionCards;
  let history = [];
  let ignore = [];
  // The deck may have lost cards since the record was written. A record left
  // with none of the deck's cards (or a damaged one) cannot be resumed and
  // counts as absent: finishing it at once would show a session never trained.
  const resumed = saved && Array.isArray(saved.cardIds)
    ? saved.cardIds.filter((key) => typeof key === 'string' && hasItem(items, key))
    : [];
  if (resumed.length > 0) {
    sessionCards = resumed;
    if (Array.isArray(saved.history)) history = saved.history.slice();
    if (Array.isArray(saved.ignore)) ignore = saved.ignore.slice();
  } else {
    sessionCards = wordKeys.slice(0, Math.max(0, limit));
  }
  trainerState = {
    deckId, deckData, limit, mode, items, wordKeys, sessionCards, history, ignore,
    isFlipped: false,
    currentWord: null,
  };
  await saveSessionState();
  // Effect players are made at idle moments from here on, before the first answer needs one.
  prepareEffectSounds();
  await renderSessionView(container);
}

function renderSessionView(container) {
  const state = trainerState;
  if (state && state.mode === 'write') return renderWritingView(container);
  return renderTrainerView(container);
}

function sessionRecordOf(state) {
  return {
    cardIds: state.sessionCards.slice(),
    history: state.history.slice(),
    ignore: state.ignore.slice(),
  };
}

async function saveSessionState() {
  const state = trainerState;
  if (!state) throw new Error('no active session');
  await saveSession(state.deckId, state.limit, sessionRecordOf(state), state.mode);
}

// Stores an answer: the word's progress record in the store of progressMode
// and the session's record as it stands, in one write of the document.
function saveAnswerState(state, word, rec, progressMode) {
  return saveAnswerRecords(
    { word, lvl: rec.lvl, next: rec.next, mode: progressMode },
    { deckId: state.deckId, limit: state.limit, mode: state.mode, record: sessionRecordOf(state) },
  );
}

function remainingCards(state) {
  const done = new Set(state.history);
  return state.sessionCards.filter((key) => !done.has(key));
}

// done counts only answered cards still in the session list, so a card
// taken out of the list (personal list removal, dropped on resume) never
// pushes done past total.
function sessionProgress(state) {
  const total = state.sessionCards.length;
  const done = total - remainingCards(state).length;
  return { done, total, percent: total === 0 ? 0 : (done / total) * 100 };
}

function randomOf(list) {
  return list[Math.floor(Math.random() * list.length)];
}

// First step of every render. Returns the picked key, or null when no card remains.
function pickNextCard(state) {
  const remaining = remainingCards(state);
  if (remaining.length === 0) return null;
  let key;
  if (state.mode === 'write') {
    key = randomOf(remaining);
  } else {
    const candidates = remaining.filter((k) => !state.ignore.includes(k));
    key = candidates.length ? randomOf(candidates) : remaining[0];
  }
  state.currentWord = key;
  state.isFlipped = false;
  return key;
}

function callUpdateStreak() {
  if (typeof updateStreak !== 'function') return;
  // The answer is stored by now; a streak problem must not undo that.
  try {
    const r = updateStreak();
    if (r && typeof r.catch === 'function') r.catch((e) => console.error('updateStreak failed:', e));
  } catch (e) {
    console.error('updateStreak failed:', e);
  }
}

async function submitAnswer(correct) {
  const now = Date.now();
  if (_submitting || now - _lastSubmit < ANSWER_WINDOW_MS) return;
  _submitting = true;
  _lastSubmit = now;
  try {
    const state = trainerState;
    if (!state || !state.isFlipped || !state.currentWord) return;
    // Keys reach the page everywhere; a card left behind on a hidden page is not answered.
    const card = document.getElementById('flashcard');
    if (!card || card.closest('.hidden')) return;
    const word = state.currentWord;
    const item = state.items[word];
    if (!item) return;
    if (correct) {
      if (!state.history.includes(word)) state.history.push(word);
      state.ignore = state.ignore.filter((k) => k !== word);
    } else {
      state.history = state.history.filter((k) => k !== word);
      state.ignore.push(word);
      if (state.ignore.length > 3) state.ignore.shift();
    }
    playSound(correct ? 'correct' : 'wrong');
    const rec = applyAnswerRule(item, correct);
    // Queued ahead of any abort's deletion of the session record, so an abort
    // during the save still ends with the record gone.
    await saveAnswerState(state, word, rec, state.mode);
    callUpdateStreak();
    // Aborted or replaced while saving: that view is not ours to draw.
    if (trainerState !== state) return;
    await renderSessionView(trainerContainer());
  } catch (e) {
    // The card stays turned with its buttons; the learner may answer again.
    console.error('submitAnswer failed:', e);
  } finally {
    _submitting = false;
  }
}

// A render found no card left.
// The first step of every card render, in both views: take a new render
// token and pick the card. Synchronous, so a card follows in the same step as
// whatever triggered it. With no card left, `finished` is the finishing.
// Returns { token, state, word, finished }, or null without a session.
function beginCardRender(container) {
  unbindWriteNextKey();
  const token = ++_renderToken;
  const state = trainerState;
  if (!state) return null;
  const word = pickNextCard(state);
  const finished = word === null ? finishSession(container, state, token) : null;
  return { token, state, word, finished };
}

async function finishSession(container, state, token) {
  playSound('finish');
  try {
    await clearSession(state.deckId, state.limit, state.mode);
  } catch (e) {
    // Every answer is stored; a record left behind only finishes again when reopened.
    console.error('finishSession failed:', e);
  }
  if (token !== _renderToken) return; // something newer is on screen by now
  showFinishScreen(container, state);
}

async function quitSession() {
  const ok = await showConfirm(__('page.trainer.abort_confirm'));
  if (!ok) return;
  const state = trainerState;
  if (state) {
    // Not awaited: the deck list shown next only reads the document.
    clearSession(state.deckId, state.limit, state.mode)
      .catch((e) => console.error('quitSession failed:', e));
  }
  trainerState = null;
  unbindWriteNextKey();
  navigate('');
}
