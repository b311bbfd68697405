'use strict';
// Writing exercise: the learner types the Portuguese text of the card.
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
  if (!turn) return;
  if (turn.finished) {
    await turn.finished;
    return;
  }
  const { state, word } = turn;
  const item = state.items[word] || {};
  state.isFlipped = false;
  container.innerHTML = sessionHeaderHtml(state)
    + '<div class="card-container"><div class="flashcard writing-card">'
    + '<div class="card-label">' + escapeHtml(writeLabel()) + '</div>'
    + '<div class="card-front">' + escapeHtml(cardFrontText(item)) + '</div>'
    + '<div class="write-area">'
    + '<input type="text" id="write-input" class="write-input" autocomplete="off" autocorrect="off"'
    + ' autocapitalize="off" spellcheck="false" placeholder="' + escapeAttr(__('page.trainer.write_placeholder')) + '">'
    + '<button type="button" class="session-btn write-submit">' + __('page.trainer.check_btn') + '</button>'
    + '</div>'
    + '<div id="write-result" class="write-result"></div>'
    + '</div></div>';

  bindSessionHeader(container);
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

function insertWriteAudio(resultEl, path) {
  resultEl.insertAdjacentHTML('beforebegin', audioBlockHtml('audio-container-write', path, 'auto', '\u23F8'));
  const block = resultEl.previousElementSibling;
  const player = block.querySelector('#tts-player');
  const playBtn = block.querySelector('#play-btn');
  playBtn.addEventListener('click', toggleAudio);
  block.querySelector('#slow-btn').addEventListener('click', toggleAudioSlow);
  return { player, playBtn };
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
  return button;
}

function countdownText(seconds) {
  return '\u23F3 ' + seconds.toFixed(1) + 's';
}

async function checkWritingAnswer(event) {
  if (event && typeof event.stopPropagation === 'function') event.stopPropagation();
  const state = trainerState;
  const input = document.getElementById('write-input');
  const resultEl = document.getElementById('write-result');
  if (!state || !state.currentWord || !input || !resultEl || _judgedInput === input) return;
  _judgedInput = input;
  const word = state.currentWord;
  const item = state.items[word];
  const correct = normalizeAnswer(input.value) === normalizeAnswer(word);
  const path = recordingPath(word);

  if (correct) {
    resultEl.innerHTML = '<div class="write-correct">' + __('page.trainer.write_correct') + '</div>';
    playSound('correct');
    input.disabled = true;
    input.classList.add('write-input-disabled', 'write-input-correct');
    if (!state.history.includes(word)) state.history.push(word);
    state.ignore = state.ignore.filter((k) => k !== word);
  } else {
    const wrong = document.createElement('div');
    wrong.className = 'write-wrong';
    wrong.innerHTML = __('page.trainer.write_wrong') + ' <b>' + escapeHtml(word) + '</b>';
    resultEl.replaceChildren(wrong);
    playSound('wrong');
    // The recording plays alongside the saves; the view waits for the learner.
    recordingExists(path).then((exists) => {
      if (!exists || !resultEl.isConnected) return;
      const { player, playBtn } = insertWriteAudio(resultEl, path);
      player.addEventListener('ended', () => { playBtn.textContent = '\u25B6'; });
      player.playbackRate = 1;
      safePlay(player);
    });
    input.disabled = true;
    input.classList.add('write-input-disabled');
    const submit = resultEl.parentElement.querySelector('.write-submit');
    if (submit) submit.remove();
    state.sessionCards = state.sessionCards.filter((k) => k !== word);
    state.sessionCards.push(word);
  }

  try {
    const rec = applyAnswerRule(item, correct);
    // One write for both records, queued ahead of an abort's deletion.
    await saveAnswerState(state, word, rec, 'write');
  } catch (e) {
    // Nothing was confirmed as stored; let the learner go on by hand.
    console.error('checkWritingAnswer failed:', e);
    if (resultEl.isConnected && trainerState === state) showWriteNextButton(resultEl, state);
    return;
  }
  callUpdateStreak();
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

  if (!exists) {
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
    return;
  }

  const { player } = insertWriteAudio(resultEl, path);
  player.addEventListener('ended', () => {
    countdown.textContent = '';
    next();
  });
  player.playbackRate = 1;
  const started = await safePlay(player);
  if (!started) {
    setTimeout(next, 500);
    return;
  }
  const tick = () => {
    if (!countdown.isConnected || player.paused || player.ended) return;
    const duration = player.duration;
    if (!Number.isFinite(duration)) {
      requestAnimationFrame(tick);
      return;
    }
    const remaining = Math.max(0, duration - player.currentTime);
    countdown.textContent = countdownText(remaining);
    if (remaining > 0) requestAnimationFrame(tick);
  };
  if (Number.isFinite(player.duration)) countdown.textContent = countdownText(player.duration);
  requestAnimationFrame(tick);
}
