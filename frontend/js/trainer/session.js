'use strict';
// The running training session: building or resuming it, picking cards,
// applying answers, finishing and aborting. The rules themselves are the pure
// functions of session-rules.js; this file holds the one running session and
// does the saving, sounds and rendering around them.
//
// Owns: trainerState, the answer guard (_submitting, _lastSubmit) and the
// card renders (_cardRenders); other files reach them only through the
// functions below, and change the session only through the rules
// (takeSession).
// Uses: buildSession, chooseNextCard, cardShown, answerFlash, sessionRecordOf
// (session-rules.js); applyAnswerRule (progress.js); playSound,
// prepareEffectSounds (sound-output.js); releaseRecording
// (recording-player.js); resetTakeProblem (voice-take.js, when loaded); renderTrainerView
// (flash-view.js); renderWritingView, unbindWriteNextKey (writing-view.js);
// showFinishScreen (finish-screen.js); loadSession, saveSession, clearSession,
// saveAnswerRecords (storage.js); navigate, showConfirm, announce,
// beginRender, dropRenders (router.js); __ (i18n.js); updateStreak
// (streak.js, when loaded).
let trainerState = null;
let _submitting = false; // a flash-card answer (or a list removal) is being processed
let _lastSubmit = 0;     // ms: start of the last accepted flash-card answer
const _cardRenders = {}; // older card renders still preparing give way to the newest

const ANSWER_WINDOW_MS = 500;

function trainerContainer() {
  return document.getElementById('trainer-content');
}

function startSession(deckId, limit, mode) {
  navigate('trainer?deck=' + encodeURIComponent(deckId) + '&limit=' + limit
    + '&mode=' + encodeURIComponent(mode || 'flash') + '&t=' + Date.now());
}

async function startTraining(container, deckId, deckData, limit, mode) {
  mode = mode || 'flash';
  const items = deckData.items;
  const saved = await loadSession(deckId, limit, mode);
  const { wordKeys, sessionCards, history, ignore } = buildSession(items, limit, mode, saved);
  trainerState = {
    deckId, deckData, limit, mode, items, wordKeys, sessionCards, history, ignore,
    isFlipped: false,
    currentWord: null,
  };
  await saveSessionState();
  // A microphone that failed in an earlier session is tried again.
  if (typeof resetTakeProblem === 'function') resetTakeProblem();
  // The sound output starts and the effect sounds are decoded at an idle
  // moment from here on, before the first answer needs one.
  prepareEffectSounds();
  await renderSessionView(container);
}

function renderSessionView(container) {
  const state = trainerState;
  if (state && state.mode === 'write') return renderWritingView(container);
  return renderTrainerView(container);
}

// Takes a rule's result into the running session: the one way the session
// value changes.
function takeSession(state, next) {
  state.sessionCards = next.sessionCards;
  state.history = next.history;
  state.ignore = next.ignore;
  state.currentWord = next.currentWord;
  state.isFlipped = next.isFlipped;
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

// First step of every render. Returns the picked key, or null when no card remains.
function pickNextCard(state) {
  const key = chooseNextCard(state, Math.random);
  if (key === null) return null;
  takeSession(state, cardShown(state, key));
  return key;
}

// The one call into the streak module, which is optional.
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
    takeSession(state, answerFlash(state, word, correct));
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
    announce(__('common.save_failed'));
  } finally {
    _submitting = false;
  }
}

// The first step of every card render, in both views: begin a render and
// pick the card. Synchronous, so a card follows in the same step as whatever
// triggered it. With no card left, `finished` is the finishing.
// Returns { isLatest, state, word, item, finished }, or null without a session.
function beginCardRender(container) {
  unbindWriteNextKey();
  releaseRecording();
  const isLatest = beginRender(_cardRenders);
  const state = trainerState;
  if (!state) return null;
  const word = pickNextCard(state);
  const finished = word === null ? finishSession(container, state, isLatest) : null;
  const item = word === null ? null : state.items[word] || {};
  return { isLatest, state, word, item, finished };
}

async function finishSession(container, state, isLatest) {
  playSound('finish');
  try {
    await clearSession(state.deckId, state.limit, state.mode);
  } catch (e) {
    // Every answer is stored; a record left behind only finishes again when reopened.
    console.error('finishSession failed:', e);
  }
  if (!isLatest()) return; // something newer is on screen by now
  showFinishScreen(container, state);
}

// Whether a card render begun with beginCardRender may still put its card on
// screen: nothing newer was begun and the session is the same.
function isCurrentRender(turn) {
  return turn.isLatest() && trainerState === turn.state;
}

// The trainer page is drawn anew: renders still preparing give way, the
// writing view's Enter binding ends and the recording on screen is released.
function leaveCardView() {
  unbindWriteNextKey();
  releaseRecording();
  dropRenders(_cardRenders);
}

// Runs change() with answers held off, unless an answer is being processed
// (then nothing runs): a change of the session outside an answer (a card
// removed from My Words) must not interleave with an answer's saves.
async function withAnswersHeld(change) {
  if (_submitting) return;
  _submitting = true;
  try {
    await change();
  } finally {
    _submitting = false;
  }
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
  releaseRecording();
  navigate('');
}
