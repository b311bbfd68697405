'use strict';
// The flash card: its front, turning it (click, Space or ArrowDown), the
// back with the recording and the highlighted verbs, the right and wrong
// buttons, and the My Words star or wastebasket. What an answer does is
// session.js's and session-rules.js's.
//
// Owns: no state; the card on screen is trainerState's, changed only through
// the session rules (cardShown, cardTurned).
// Uses: beginCardRender, isCurrentRender, takeSession, submitAnswer,
// trainerState (session.js); cardShown, cardTurned (session-rules.js);
// sessionHeaderHtml, progressWidthOnScreen, bindSessionHeader, cardFrontText,
// cardLabel (card-frame.js); recordingPath, recordingExists, audioBlockHtml,
// bindAudioBlock, PLAY_SYMBOL (audio-block.js); currentRecording,
// prepareRecordingWhenIdle (recording-player.js); loadVerbs, highlightVerbs,
// bindVerbHighlights (verbs.js); addToCustomList, removeFromCustomList
// (custom.js); loadCustomList (storage.js); CUSTOM_DECK_ID (deck-data.js);
// escapeHtml, escapeAttr, settleFocus, announce (router.js); __ (i18n.js).

async function renderTrainerView(container) {
  const turn = beginCardRender(container);
  if (!turn || turn.finished) return turn && turn.finished;
  const { state, word, item } = turn;
  const front = cardFrontText(item);
  const path = recordingPath(word);
  // The three look-ups are independent: asked together, the card waits for
  // the slowest of them, not for their sum.
  const [, hasAudio, list] = await Promise.all([
    loadVerbs(),
    recordingExists(path),
    loadCustomList().then(
      (loaded) => (Array.isArray(loaded) ? loaded : []),
      () => [], // an unreadable list counts as empty
    ),
  ]);
  const back = highlightVerbs(word);
  // A newer render or another session took over while this one was preparing.
  if (!isCurrentRender(turn)) return;

  let bookmark = '';
  if (list.includes(word)) {
    if (state.deckId === CUSTOM_DECK_ID) {
      const name = escapeAttr(__('page.trainer.remove_from_list'));
      bookmark = '<button type="button" class="bookmark-btn remove-btn" title="' + name
        + '" aria-label="' + name + '">\u{1F5D1}</button>';
    }
  } else {
    const name = escapeAttr(__('page.trainer.save_to_list'));
    bookmark = '<button type="button" class="bookmark-btn" title="' + name
      + '" aria-label="' + name + '">\u2B50</button>';
  }

  // The previous card may have been turned while this one was prepared.
  takeSession(state, cardShown(state, word));
  const before = progressWidthOnScreen(container);
  container.innerHTML = sessionHeaderHtml(state)
    + '<div class="card-container"><div id="flashcard" class="flashcard">'
    + bookmark
    + '<div class="card-label">' + escapeHtml(cardLabel()) + '</div>'
    + '<div class="card-front">' + escapeHtml(front) + '</div>'
    + '<div class="card-back hidden" translate="no">'
    + (hasAudio ? audioBlockHtml('audio-container-back', path, PLAY_SYMBOL) : '')
    + '<div class="card-back-text" lang="pt-PT">' + back + '</div>'
    + '</div></div>'
    + '<div id="controls" class="controls hidden">'
    + '<button type="button" class="control-btn wrong">' + __('page.trainer.wrong_btn') + '</button>'
    + '<button type="button" class="control-btn right">' + __('page.trainer.right_btn') + '</button>'
    + '</div></div>';

  bindSessionHeader(container, before);
  const card = container.querySelector('#flashcard');
  card.addEventListener('click', flipCard);
  if (hasAudio) {
    const player = bindAudioBlock(card.querySelector('.audio-container-back'));
    prepareRecordingWhenIdle(path, () => currentRecording() === player);
  }
  bindVerbHighlights(card);
  const mark = card.querySelector('.bookmark-btn');
  if (mark) bindBookmark(mark);
  container.querySelector('.control-btn.wrong').addEventListener('click', () => submitAnswer(false));
  container.querySelector('.control-btn.right').addEventListener('click', () => submitAnswer(true));
  settleFocus(container.querySelector('h1'));
  announce(cardLabel() + ': ' + front);
}

// The star adds the card to My Words and goes; the wastebasket takes it out
// and the next card follows. Either is said aloud; a star that stays put
// could not be saved.
function bindBookmark(mark) {
  const removing = mark.classList.contains('remove-btn');
  mark.addEventListener('click', async (event) => {
    if (removing) {
      await removeFromCustomList(event);
      if (!mark.isConnected) announce(__('page.trainer.removed_from_list'));
      return;
    }
    await addToCustomList(event);
    if (mark.isConnected) {
      announce(__('common.save_failed'));
      return;
    }
    announce(__('page.trainer.saved_to_list'));
    settleFocus(document.querySelector('#trainer-content h1'));
  });
}

// Click on the card surface. The page's Space/ArrowDown key turns the card
// with turnCard(), to which these exclusions do not apply.
function flipCard(event) {
  const target = event && event.target;
  if (target && typeof target.closest === 'function'
    && target.closest('.audio-container-back, .play-btn, .verb-highlight, .bookmark-btn')) return;
  turnCard();
}

function turnCard() {
  const state = trainerState;
  const card = document.getElementById('flashcard');
  if (!state || state.isFlipped || !card || card.closest('.hidden')) return;
  const back = card.querySelector('.card-back');
  // The previous card stays on screen while the next one is prepared; it is turned already.
  if (!back || !back.classList.contains('hidden')) return;
  takeSession(state, cardTurned(state));
  back.classList.remove('hidden');
  const controls = document.getElementById('controls');
  if (controls) controls.classList.remove('hidden');
  announce({ pt: state.currentWord || '' });
  const player = card.querySelector('.audio-container-back') && currentRecording();
  if (player) player.play(1);
}
