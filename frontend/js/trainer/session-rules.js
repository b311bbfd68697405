'use strict';
// The rules of a training session as pure functions: a session value (and an
// answer) in, the next session value out. Nothing here touches the page,
// sound or storage, so the rules are tested on their own; the engine
// (session.js) and the two views call them and do the showing, playing and
// saving themselves.
//
// A session value: { mode, sessionCards, history, ignore, currentWord,
// isFlipped } - the session list, the keys answered right (done), in flash
// mode the keys most recently missed, held back while another card can be
// shown, and the card on screen with whether it shows its back. Functions
// return new values and never change the value they are given.
//
// Owns: no state.
// Uses: nothing.

// How many missed cards flash mode holds back at most.
const SESSION_IGNORE_MAX = 3;

// The deck's keys in training order: by `next` ascending, a missing or odd
// `next` counting as 0. The sort is stable, so equal due times keep the
// deck's order.
function orderByNext(items) {
  const nextOf = (key) => {
    const item = items[key];
    return (item && Number(item.next)) || 0;
  };
  return Object.keys(items).sort((a, b) => nextOf(a) - nextOf(b));
}

// Starting or resuming. A saved record resumes with its cards the deck still
// holds, and its history and ignore list as stored. A record left with none
// of the deck's cards (or a damaged one) cannot be resumed and counts as
// absent: finishing it at once would show a session never trained. Without
// one, the session takes the first `limit` cards in training order.
function buildSession(items, limit, mode, saved) {
  const wordKeys = orderByNext(items);
  const resumed = saved && Array.isArray(saved.cardIds)
    ? saved.cardIds.filter((key) => typeof key === 'string' && Object.hasOwn(items, key))
    : [];
  if (resumed.length > 0) {
    return {
      mode,
      wordKeys,
      sessionCards: resumed,
      history: Array.isArray(saved.history) ? saved.history.slice() : [],
      ignore: Array.isArray(saved.ignore) ? saved.ignore.slice() : [],
    };
  }
  return { mode, wordKeys, sessionCards: wordKeys.slice(0, Math.max(0, limit)), history: [], ignore: [] };
}

// Cards of the session list not yet answered right, in list order.
function remainingCards(session) {
  const done = new Set(session.history);
  return session.sessionCards.filter((key) => !done.has(key));
}

// The session is finished when no card remains.
function isSessionFinished(session) {
  return remainingCards(session).length === 0;
}

// done counts only answered cards still in the session list, so a card
// taken out of the list (personal list removal, dropped on resume) never
// pushes done past total.
function sessionProgress(session) {
  const total = session.sessionCards.length;
  const done = total - remainingCards(session).length;
  return { done, total, percent: total === 0 ? 0 : (done / total) * 100 };
}

// The card to show next, or null when the session is finished. Writing mode
// draws from every remaining card; flash mode from those not held back, else
// it takes the first remaining card. random() gives a number in [0, 1).
function chooseNextCard(session, random) {
  const remaining = remainingCards(session);
  if (remaining.length === 0) return null;
  let pool = remaining;
  if (session.mode !== 'write') {
    const candidates = remaining.filter((key) => !session.ignore.includes(key));
    if (candidates.length === 0) return remaining[0];
    pool = candidates;
  }
  return pool[Math.floor(random() * pool.length)];
}

// A flash-card answer. Right: the key is done (once) and no longer held back.
// Wrong: the key stays remaining and is held back, the oldest of more than
// three dropped.
function answerFlash(session, word, correct) {
  if (correct) {
    return {
      ...session,
      history: session.history.includes(word) ? session.history.slice() : [...session.history, word],
      ignore: session.ignore.filter((key) => key !== word),
    };
  }
  const ignore = [...session.ignore, word];
  return {
    ...session,
    history: session.history.filter((key) => key !== word),
    ignore: ignore.length > SESSION_IGNORE_MAX ? ignore.slice(1) : ignore,
  };
}

// A writing answer. Right: as in flash mode. Wrong: the key moves to the end
// of the session list and stays remaining; nothing is held back.
function answerWrite(session, word, correct) {
  if (correct) return answerFlash(session, word, true);
  return {
    ...session,
    sessionCards: [...session.sessionCards.filter((key) => key !== word), word],
  };
}

// A card leaving the session without an answer (removed from My Words).
function removeSessionCard(session, word) {
  return { ...session, sessionCards: session.sessionCards.filter((key) => key !== word) };
}

// A card put on screen, front up. Also for a card drawn anew: the previous
// one may have been turned while it was prepared.
function cardShown(session, word) {
  return { ...session, currentWord: word, isFlipped: false };
}

// The card on screen turned to its back; only a turned card is answered.
function cardTurned(session) {
  return { ...session, isFlipped: true };
}

// What is stored of a session.
function sessionRecordOf(session) {
  return {
    cardIds: session.sessionCards.slice(),
    history: session.history.slice(),
    ignore: session.ignore.slice(),
  };
}
