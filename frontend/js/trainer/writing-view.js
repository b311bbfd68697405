'use strict';
// Writing exercise: the learner types the Portuguese text of the card. The
// view draws, plays and times; what an answer does to the session is
// answerWrite's (session-rules.js).
//
// Owns: _judgedInput (the card already judged), _writeNextKeyHandler (the
// Enter binding of the next-word button).
// Uses: beginCardRender, takeSession, saveAnswerState, callUpdateStreak,
// trainerState, trainerContainer (session.js); answerWrite (session-rules.js);
// applyAnswerRule (progress.js); sessionHeaderHtml, progressWidthOnScreen,
// bindSessionHeader, cardFrontText, cardLabel (card-frame.js); recordingPath,
// recordingExists, audioBlockHtml, bindAudioBlock, PAUSE_SYMBOL
// (audio-block.js); playSound (sound-output.js); prepareRecordingWhenIdle
// (recording-player.js); __ (i18n.js); escapeHtml, escapeAttr, settleFocus,
// announce (router.js); focusOwnsKey (page-keys.js).
let _judgedInput = null;      // input of the card already judged
let _writeNextKeyHandler = null;

// The 18 characters an answer is compared without.
const ANSWER_IGNORED = /[.,!?;:()[\]{}"'«»\-_]/g;

function normalizeAnswer(text) {
  const s = text === null || text === undefined ? '' : String(text);
  return s.normalize('NFC').toLowerCase().replace(ANSWER_IGNORED, '').trim();
}

function unbindWriteNextKey() {
  if (_writeNextKeyHandler) document.removeEventListener('keydown', _writeNextKeyHandler);
  _writeNextKeyHandler = null;
}

// Enter anywhere clicks the next-word button, once, while that button is on
// screen; the binding dies with the button.
function bindWriteNextKey(button) {
  unbindWriteNextKey();
  const handler = (ev) => {
    if (ev.key !== 'Enter') return;
    if (!button.isConnected || button.closest('.hidden')) {
      unbindWriteNextKey();
      return;
    }
    // A control reached with the keyboard ("Abbrechen", ▶) does what it says.
    if (document.activeElement !== button && typeof focusOwnsKey === 'function' && focusOwnsKey(ev)) return;
    ev.preventDefault();
    button.click();
  };
  _writeNextKeyHandler = handler;
  document.addEventListener('keydown', handler);
}

function writeLabel() {
  return cardLabel() + ' \u2192 PT';
}

async function renderWritingView(container) {
  const turn = beginCardRender(container);
  if (!turn || turn.finished) return turn && turn.finished;
  const { state, item } = turn;
  const before = progressWidthOnScreen(container);
  container.innerHTML = sessionHeaderHtml(state)
    + '<div class="card-container"><div class="flashcard writing-card">'
    + '<div class="card-label">' + escapeHtml(writeLabel()) + '</div>'
    + '<div class="card-front">' + escapeHtml(cardFrontText(item)) + '</div>'
    + '<div class="write-area">'
    + '<input type="text" id="write-input" class="write-input" lang="pt-PT" autocomplete="off" autocorrect="off"'
    + ' autocapitalize="off" spellcheck="false" placeholder="' + escapeAttr(__('page.trainer.write_placeholder')) + '">'
    + '<button type="button" class="session-btn write-submit">' + __('page.trainer.check_btn') + '</button>'
    + '</div>'
    + '<div id="write-result" class="write-result"></div>'
    + '</div></div>';

  bindSessionHeader(container, before);
  const card = container.querySelector('.writing-card');
  const input = container.querySelector('#write-input');
  card.addEventListener('click', () => {
    if (!input.disabled) input.focus();
  });
  input.addEventListener('keydown', (ev) => {
    if (ev.key !== 'Enter' || ev.isComposing) return;
    ev.preventDefault();
    checkWritingAnswer(ev);
  });
  container.querySelector('.write-submit').addEventListener('click', checkWritingAnswer);
  setTimeout(() => {
    if (input.isConnected && !input.disabled) input.focus();
  }, 50);
  // The recording follows a judged answer: readied while the learner types.
  const path = recordingPath(turn.word);
  recordingExists(path).then((exists) => {
    if (exists) prepareRecordingWhenIdle(path, () => input.isConnected && trainerState === state && !input.disabled);
  });
  announce(writeLabel() + ': ' + cardFrontText(item));
}

// Moves on to the next card at most once, and only while this card's view is on screen.
function nextWritingCard(resultEl, state) {
  let done = false;
  return () => {
    if (done) return;
    done = true;
    if (!resultEl.isConnected || trainerState !== state) return;
    renderWritingView(trainerContainer()).catch((e) => console.error('renderWritingView failed:', e));
  };
}

// The writing view's audio block, right before the result area, its play
// button showing the pause symbol: the recording starts at once.
function insertWriteAudio(resultEl, path) {
  resultEl.insertAdjacentHTML('beforebegin', audioBlockHtml('audio-container-write', path, PAUSE_SYMBOL));
  const player = bindAudioBlock(resultEl.previousElementSibling);
  player.play(1);
  return player;
}

function showWriteNextButton(resultEl, state) {
  resultEl.insertAdjacentHTML('afterend',
    '<button type="button" class="session-btn write-next">' + __('page.trainer.write_next') + '</button>');
  const button = resultEl.nextElementSibling;
  const next = nextWritingCard(resultEl, state);
  button.addEventListener('click', () => {
    unbindWriteNextKey();
    next();
  });
  bindWriteNextKey(button);
  // The disabled input has lost the focus: the way on takes it.
  settleFocus(button);
  return button;
}

function countdownText(seconds) {
  return '\u23F3 ' + seconds.toFixed(1) + 's';
}

// Shows a right answer: the confirmation, its sound, the input locked green.
function showWriteRight(input, resultEl) {
  resultEl.innerHTML = '<div class="write-correct">' + __('page.trainer.write_correct') + '</div>';
  announce(__('page.trainer.write_correct'));
  playSound('correct');
  input.disabled = true;
  input.classList.add('write-input-disabled', 'write-input-correct');
}

// Shows a wrong answer: the right text, its sound, the recording (played
// alongside the saves; the view then waits for the learner), the input
// locked and the check button gone.
function showWriteWrong(input, resultEl, word, path) {
  const wrong = document.createElement('div');
  wrong.className = 'write-wrong';
  wrong.innerHTML = __('page.trainer.write_wrong') + ' <b lang="pt-PT">' + escapeHtml(word) + '</b>';
  resultEl.replaceChildren(wrong);
  announce(__('page.trainer.write_wrong') + ' ', { pt: word });
  playSound('wrong');
  recordingExists(path).then((exists) => {
    if (!exists || !resultEl.isConnected) return;
    insertWriteAudio(resultEl, path);
  });
  input.disabled = true;
  input.classList.add('write-input-disabled');
  const submit = resultEl.parentElement.querySelector('.write-submit');
  if (submit) submit.remove();
}

// Moves the card on the ladder and stores both records in one write, queued
// ahead of an abort's deletion; then the streak. False when the save failed:
// the answer's remaining steps stop there (no countdown, no next-word button),
// the card stays judged, and the learner leaves with the abort button.
async function saveWriteAnswer(state, word, correct) {
  try {
    const rec = applyAnswerRule(state.items[word], correct);
    await saveAnswerState(state, word, rec, 'write');
  } catch (e) {
    console.error('checkWritingAnswer failed:', e);
    return false;
  }
  callUpdateStreak();
  return true;
}

// The 0.5 s countdown of a right answer without a recording, in 100 ms steps.
function countDownWithoutRecording(countdown, next) {
  for (let step = 1; step <= 5; step++) {
    setTimeout(() => {
      if (step < 5) {
        if (countdown.isConnected) countdown.textContent = countdownText((5 - step) / 10);
      } else {
        countdown.textContent = '';
        next();
      }
    }, step * 100);
  }
}

// A right answer with a recording: it plays while the countdown shows the
// time left; its end moves on. A pause holds the move until the learner has
// played it to its end; a recording that cannot be played moves on 500 ms
// later. The player always ends, so the view always moves on.
function countDownWithRecording(resultEl, countdown, path, next) {
  const player = insertWriteAudio(resultEl, path);
  player.addEventListener('ended', () => {
    countdown.textContent = '';
    next();
  });
  player.addEventListener('error', () => setTimeout(next, 500));
  const tick = () => {
    if (!countdown.isConnected || !player.playing) return;
    const remaining = Math.max(0, player.duration - player.currentTime);
    countdown.textContent = countdownText(remaining);
    if (remaining > 0) requestAnimationFrame(tick);
  };
  player.addEventListener('playing', () => {
    if (Number.isFinite(player.duration)) countdown.textContent = countdownText(player.duration - player.currentTime);
    requestAnimationFrame(tick);
  });
}

async function checkWritingAnswer(event) {
  if (event && typeof event.stopPropagation === 'function') event.stopPropagation();
  const state = trainerState;
  const input = document.getElementById('write-input');
  const resultEl = document.getElementById('write-result');
  if (!state || !state.currentWord || !input || !resultEl || _judgedInput === input) return;
  _judgedInput = input;
  const word = state.currentWord;
  const correct = normalizeAnswer(input.value) === normalizeAnswer(word);
  const path = recordingPath(word);

  if (correct) showWriteRight(input, resultEl);
  else showWriteWrong(input, resultEl, word, path);
  takeSession(state, answerWrite(state, word, correct));

  if (!(await saveWriteAnswer(state, word, correct))) return;
  if (!resultEl.isConnected || trainerState !== state) return;
  if (!correct) {
    showWriteNextButton(resultEl, state);
    return;
  }

  resultEl.insertAdjacentHTML('afterend', '<div class="write-countdown"></div>');
  const countdown = resultEl.nextElementSibling;
  const next = nextWritingCard(resultEl, state);
  const exists = await recordingExists(path);
  if (!resultEl.isConnected || trainerState !== state) return;
  if (exists) countDownWithRecording(resultEl, countdown, path, next);
  else countDownWithoutRecording(countdown, next);
}
