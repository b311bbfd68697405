'use strict';
// The trainer page: entry, mode and count screens, the flash card itself and
// what both training views share (session header, audio block, finish
// screen). What an answer does is session.js's and session-rules.js's.
//
// Owns: no state of its own; the card on screen is trainerState's.
// Uses: showPage, currentRoute, navigate, escapeHtml, escapeAttr (router.js); __, getLang
// (i18n.js); loadDeckData, CUSTOM_DECK_ID (deck-data.js); loadCustomList
// (storage.js); startTraining, startSession, beginCardRender,
// isCurrentRender, leaveCardView, submitAnswer, quitSession, trainerState,
// trainerContainer (session.js); sessionProgress (session-rules.js);
// settleFocus, announce (router.js); growBar (theme.js);
// generateCleanFileName, audioFileExists, attachRecordingSource (audio.js); loadVerbs,
// highlightVerbs, bindVerbHighlights (verbs.js); addToCustomList,
// removeFromCustomList (custom.js).

function trainerParams() {
  const { params } = currentRoute();
  let limit = parseInt(params.get('limit') || '', 10);
  if (!Number.isFinite(limit) || limit < 0) limit = 0;
  return { deckId: params.get('deck') || '', limit, mode: params.get('mode') || 'flash' };
}

async function showTrainer() {
  showPage('page-trainer');
  leaveCardView();
  const container = trainerContainer();
  const { deckId, limit, mode } = trainerParams();
  if (!deckId) {
    navigate('');
    return;
  }
  container.innerHTML = '<div class="no-decks">' + __('page.trainer.loading') + '</div>';
  try {
    const deckData = await loadDeckData(deckId, mode);
    if (limit === 0) showSetupScreen(container, deckId, deckData);
    else await startTraining(container, deckId, deckData, limit, mode);
  } catch (e) {
    console.error('showTrainer failed:', e);
    container.innerHTML = '<div class="no-decks">' + __('page.trainer.error')
      + ' <button type="button" class="session-btn">' + __('common.back') + '</button></div>';
    container.querySelector('.session-btn').addEventListener('click', () => navigate(''));
    settleFocus(container.querySelector('.session-btn'));
  }
}

function showSetupScreen(container, deckId, deckData) {
  const total = Object.keys(deckData.items).length;
  container.innerHTML = '<div class="setup-box">'
    + '<h1 tabindex="-1">' + escapeHtml(deckData.title) + '</h1>'
    + '<p style="color: var(--color-text-secondary); margin: 0 0 20px">' + __('page.trainer.choose_mode') + '</p>'
    + '<button type="button" class="session-btn" data-mode="flash">' + __('page.trainer.mode_flash') + '</button>'
    + '<button type="button" class="session-btn" data-mode="write">' + __('page.trainer.mode_write') + '</button>'
    + '</div>';
  for (const btn of container.querySelectorAll('[data-mode]')) {
    btn.addEventListener('click', () => showCardCountScreen(deckId, btn.dataset.mode, deckData.title, total));
  }
  settleFocus(container.querySelector('h1'));
}

function showCardCountScreen(deckId, mode, title, totalCards) {
  const container = trainerContainer();
  const counts = [10, 20, 30, totalCards];
  const labels = ['10', '20', '30', __('page.trainer.all') + ' (' + totalCards + ')'];
  container.innerHTML = '<div class="setup-box">'
    + '<h1 tabindex="-1">' + escapeHtml(title) + '</h1>'
    + '<p style="color: var(--color-text-secondary); margin: 0 0 12px">'
    + __(mode === 'write' ? 'page.trainer.mode_write' : 'page.trainer.mode_flash') + '</p>'
    + '<p style="color: var(--color-text-secondary); margin: 0 0 20px">' + totalCards + ' ' + __('page.trainer.cards_available') + '</p>'
    + labels.map((label, i) => '<button type="button" class="session-btn" data-count="' + counts[i] + '">' + label + '</button>').join('')
    + '</div>';
  for (const btn of container.querySelectorAll('[data-count]')) {
    btn.addEventListener('click', () => startSession(deckId, Number(btn.dataset.count), mode));
  }
  settleFocus(container.querySelector('h1'));
}

function cardFrontText(item) {
  const lang = getLang();
  if (item && typeof item[lang] === 'string' && item[lang] !== '') return item[lang];
  if (item && typeof item.de === 'string') return item.de;
  return '';
}

function cardLabel() {
  const lang = getLang();
  const key = 'card.label.' + lang;
  const text = __(key);
  return text && text !== key ? text : lang.toUpperCase();
}

function recordingPath(word) {
  return 'data/audio/' + generateCleanFileName(word) + '.mp3';
}

async function recordingExists(path) {
  try {
    return (await audioFileExists(path)) === true;
  } catch {
    return false;
  }
}

// The deck's title as the page's heading, for screen readers (the card
// views show no title); progress bar, counter and abort button. Shared by
// both training views.
function sessionHeaderHtml(state) {
  const p = sessionProgress(state);
  const title = state.deckData && state.deckData.title ? state.deckData.title : state.deckId;
  return '<h1 class="visually-hidden" tabindex="-1">' + escapeHtml(title) + '</h1>'
    + '<div class="progress-bar"><div class="progress-fill" data-width="' + p.percent + '%"></div></div>'
    + '<div class="progress-text">' + p.done + ' / ' + p.total + ' ' + __('page.trainer.done') + '</div>'
    + '<div class="trainer-header"><button type="button" class="abort-btn">' + __('page.trainer.abort') + '</button></div>';
}

// The width the session bar has on screen before its view is drawn anew.
function progressWidthOnScreen(container) {
  const fill = container.querySelector('.progress-fill');
  return fill ? fill.style.width : null;
}

// before: progressWidthOnScreen from before the view was replaced.
function bindSessionHeader(container, before) {
  const fill = container.querySelector('.progress-fill');
  growBar(fill, before, fill.getAttribute('data-width'));
  container.querySelector('.abort-btn').addEventListener('click', () => {
    quitSession().catch((e) => console.error('quitSession failed:', e));
  });
}

// The recording's asset path waits in data-src; the element is given the
// recording's bytes when it is first played (attachRecordingSource), or at
// once where the view preloads. Giving a media element a source blocks the
// page for a while, which would otherwise land on every answer as the next
// card is drawn.
function audioBlockHtml(cls, path, preload, playSymbol) {
  return '<div class="' + cls + '">'
    + '<audio id="tts-player" preload="' + preload + '" data-src="' + escapeAttr(path) + '"></audio>'
    + '<div class="audio-buttons">'
    + '<button type="button" id="play-btn" class="play-btn" aria-label="' + escapeAttr(__('page.trainer.play')) + '">' + playSymbol + '</button>'
    + '<button type="button" id="slow-btn" class="play-btn slow-btn" aria-label="' + escapeAttr(__('page.trainer.play_slow')) + '">\u{1F422}</button>'
    + '</div></div>';
}

// The play button shows what the element really does: ⏸ while it plays, ▶
// once it is paused, has ended or has failed.
function bindAudioBlock(root) {
  const player = root.querySelector('#tts-player');
  const playBtn = root.querySelector('#play-btn');
  playBtn.addEventListener('click', toggleAudio);
  root.querySelector('#slow-btn').addEventListener('click', toggleAudioSlow);
  player.addEventListener('playing', () => { playBtn.textContent = '\u23F8'; });
  for (const type of ['pause', 'ended', 'error']) {
    player.addEventListener(type, () => { playBtn.textContent = '\u25B6'; });
  }
  if (player.getAttribute('preload') === 'auto') attachRecordingSource(player).catch(() => {});
  return player;
}

// Plays that have been asked for and not yet started (the bytes are still on
// their way), by element: a pause in the meantime calls the play off.
const _startingPlays = new WeakMap();
let _playRequests = 0;

// Plays a recording element. Resolves true once it plays; false when the
// recording could not be had, the platform refused, or a pause came first.
async function safePlay(player) {
  const request = ++_playRequests;
  _startingPlays.set(player, request);
  try {
    await attachRecordingSource(player);
    if (_startingPlays.get(player) !== request) return false;
    await player.play();
    return true;
  } catch {
    return false;
  } finally {
    if (_startingPlays.get(player) === request) _startingPlays.delete(player);
  }
}

function pausePlayer(player) {
  _startingPlays.delete(player);
  player.pause();
}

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

  state.isFlipped = false;
  const before = progressWidthOnScreen(container);
  container.innerHTML = sessionHeaderHtml(state)
    + '<div class="card-container"><div id="flashcard" class="flashcard">'
    + bookmark
    + '<div class="card-label">' + escapeHtml(cardLabel()) + '</div>'
    + '<div class="card-front">' + escapeHtml(front) + '</div>'
    + '<div class="card-back hidden" translate="no">'
    + (hasAudio ? audioBlockHtml('audio-container-back', path, 'none', '\u25B6') : '')
    + '<div class="card-back-text" lang="pt-PT">' + back + '</div>'
    + '</div></div>'
    + '<div id="controls" class="controls hidden">'
    + '<button type="button" class="control-btn wrong">' + __('page.trainer.wrong_btn') + '</button>'
    + '<button type="button" class="control-btn right">' + __('page.trainer.right_btn') + '</button>'
    + '</div></div>';

  bindSessionHeader(container, before);
  const card = container.querySelector('#flashcard');
  card.addEventListener('click', flipCard);
  if (hasAudio) bindAudioBlock(card);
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
  state.isFlipped = true;
  back.classList.remove('hidden');
  const controls = document.getElementById('controls');
  if (controls) controls.classList.remove('hidden');
  announce({ pt: state.currentWord || '' });
  const player = document.getElementById('tts-player');
  if (player) {
    player.playbackRate = 1;
    safePlay(player);
  }
}

// A failed element may still say it is not paused; it is not playing.
function isPlaying(player) {
  return _startingPlays.has(player) || (!player.paused && !player.ended && !player.error);
}

function toggleAudio(event) {
  if (event && typeof event.stopPropagation === 'function') event.stopPropagation();
  const player = document.getElementById('tts-player');
  if (!player) return;
  const btn = document.getElementById('play-btn');
  if (isPlaying(player)) {
    pausePlayer(player);
    if (btn) btn.textContent = '\u25B6';
  } else {
    player.playbackRate = 1;
    if (btn) btn.textContent = '\u23F8';
    // A recording that cannot be played leaves ▶, and the next click tries again.
    safePlay(player).then((started) => {
      if (!started && btn && !isPlaying(player)) btn.textContent = '\u25B6';
    });
  }
}

function toggleAudioSlow(event) {
  if (event && typeof event.stopPropagation === 'function') event.stopPropagation();
  const player = document.getElementById('tts-player');
  if (!player) return;
  if (isPlaying(player)) {
    pausePlayer(player);
  } else {
    player.playbackRate = 0.75;
    safePlay(player);
  }
}

function showFinishScreen(container, state) {
  container.innerHTML = '<div class="finished-box">'
    + '<h1 tabindex="-1">' + __('page.trainer.session_finished') + '</h1>'
    + '<p>' + __('page.trainer.session_done_msg') + '</p>'
    + '<button type="button" class="session-btn finish-back">' + __('page.trainer.back_to_overview') + '</button>'
    + '<button type="button" class="session-btn finish-again" style="margin-top: 18px">' + __('page.trainer.again') + '</button>'
    + '</div>';
  container.querySelector('.finish-back').addEventListener('click', () => navigate(''));
  container.querySelector('.finish-again').addEventListener('click', () => startSession(state.deckId, state.limit, state.mode));
  settleFocus(container.querySelector('h1'));
  announce(__('page.trainer.session_finished') + ' ' + __('page.trainer.session_done_msg'));
}
