'use strict';
// The learner's take on a card that has a recording: the record button (and
// key R) with its level meter, the buttons that play the take (and key V)
// and the recording followed by the take, the two waveforms, and the line
// that says why the microphone cannot be used. It sits in the recording's
// block of both card views. What records and plays is voice-take.js's.
//
// Owns: no state; the take is voice-take.js's, the block on screen is the
// one the view finds.
// Uses: takeEvents, takeState, currentTake, takeProblem, toggleTake,
// playTake, compareTake (voice-take.js); drawTakeWaves, watchTakeWaves
// (take-waves.js); currentRecording (recording-player.js); speakFeatureOn
// (settings.js, when loaded); escapeAttr, escapeHtml, announce (router.js);
// __ (i18n.js).

const RECORD_SYMBOL = '\u{1F399}\uFE0F';
const TAKE_PLAY_SYMBOL = '\u{1F5E3}\uFE0F';
const TAKE_COMPARE_SYMBOL = '\u2696\uFE0F';

// On unless the learner hid it on the settings page.
function takeFeatureOn() {
  return typeof speakFeatureOn !== 'function' || speakFeatureOn();
}

function takeButtonHtml(cls, key, symbol, extra) {
  const name = escapeAttr(__(key));
  return '<button type="button" class="take-btn ' + cls + '" aria-label="' + name + '" title="' + name + '"'
    + (extra || '') + '>' + symbol + '</button>';
}

// The take's controls, or nothing when the feature is hidden.
function takeBlockHtml() {
  if (!takeFeatureOn()) return '';
  const problem = takeProblem();
  return '<div class="take-block">'
    + '<div class="take-buttons">'
    + takeButtonHtml('take-record', 'page.trainer.take_record', RECORD_SYMBOL,
      ' aria-pressed="false"' + (problem ? ' disabled' : ''))
    + '<div class="take-level" aria-hidden="true"><div class="take-level-fill"></div></div>'
    + takeButtonHtml('take-play', 'page.trainer.take_play', TAKE_PLAY_SYMBOL, ' hidden')
    + takeButtonHtml('take-compare', 'page.trainer.take_compare', TAKE_COMPARE_SYMBOL, ' hidden')
    + '</div>'
    + '<canvas class="take-waves" role="img" aria-label="' + escapeAttr(__('page.trainer.take_waves')) + '" hidden></canvas>'
    + '<div class="take-problem"' + (problem ? '' : ' hidden') + '>' + (problem ? escapeHtml(__(problem)) : '') + '</div>'
    + '</div>';
}

function bindTakeBlock(block) {
  const take = block.querySelector('.take-block');
  if (!take) return;
  take.querySelector('.take-record').addEventListener('click', (event) => {
    event.stopPropagation();
    recordTake();
  });
  take.querySelector('.take-play').addEventListener('click', (event) => {
    event.stopPropagation();
    playTake();
  });
  take.querySelector('.take-compare').addEventListener('click', (event) => {
    event.stopPropagation();
    compareTake(currentRecording()).then(() => {
      // The recording is drawn at the speed it was just played at.
      const canvas = take.querySelector('.take-waves');
      if (canvas.isConnected && currentTake()) drawWavesOf(canvas, currentTake());
    });
  });
  watchTakeWaves(take.querySelector('.take-waves'));
  showTakeState();
}

// The take's block on screen (the flash card turned, the writing view
// judged), or null.
function takeBlockOnScreen() {
  for (const take of document.querySelectorAll('.take-block')) {
    if (take.isConnected && !take.closest('.hidden')) return take;
  }
  return null;
}

function recordTake() {
  const take = takeBlockOnScreen();
  const button = take && take.querySelector('.take-record');
  if (!button || button.disabled) return false;
  toggleTake();
  return true;
}

// R records (and stops), V plays the take; true when the key was used.
function takeKey(key) {
  if (key === 'r') return recordTake();
  if (key === 'v') {
    const take = takeBlockOnScreen();
    if (!take || !currentTake()) return false;
    playTake();
    return true;
  }
  return false;
}

let _shownTakeState = 'idle';
let _shownTake = null;
let _shownProblem = null;

// Brings the block on screen up to date with the take, and says what
// changed through the live region.
function showTakeState() {
  const take = takeBlockOnScreen();
  const state = takeState();
  const recorded = currentTake();
  const problem = takeProblem();
  if (take) {
    const record = take.querySelector('.take-record');
    const busy = state !== 'idle';
    record.setAttribute('aria-pressed', busy ? 'true' : 'false');
    record.classList.toggle('recording', busy);
    record.disabled = !!problem && !busy;
    take.classList.toggle('take-recording', state === 'recording');
    if (state !== 'recording') setTakeLevel(take, 0);
    for (const button of take.querySelectorAll('.take-play, .take-compare')) button.hidden = !recorded;
    const line = take.querySelector('.take-problem');
    line.hidden = !problem;
    line.textContent = problem ? __(problem) : '';
    const canvas = take.querySelector('.take-waves');
    canvas.hidden = !recorded;
    if (recorded && canvas._waves?.take !== recorded) drawWavesOf(canvas, recorded);
  }
  if (state === 'recording' && _shownTakeState !== 'recording') announce(__('page.trainer.take_recording'));
  else if (recorded && recorded !== _shownTake && state === 'idle') announce(__('page.trainer.take_recorded'));
  if (problem && problem !== _shownProblem && take) announce(__(problem));
  _shownTakeState = state;
  _shownTake = recorded;
  _shownProblem = problem;
}

// The take at once; the recording beside it once it is had (at the speed
// last chosen for it).
function drawWavesOf(canvas, recorded) {
  drawTakeWaves(canvas, null, recorded);
  const player = currentRecording();
  if (!player) return;
  player.bufferAtChosenRate().then((model) => {
    if (canvas.isConnected && currentTake() === recorded) drawTakeWaves(canvas, model, recorded);
  }, () => {});
}

function setTakeLevel(take, level) {
  const fill = take.querySelector('.take-level-fill');
  if (fill) fill.style.transform = 'scaleX(' + Math.max(0, Math.min(1, level)).toFixed(3) + ')';
}

takeEvents.addEventListener('change', showTakeState);
takeEvents.addEventListener('level', (event) => {
  const take = takeBlockOnScreen();
  // A meter that moves with the voice: the level in decibels over the
  // lowest 50 dB, so quiet speech shows too.
  if (take) setTakeLevel(take, event.detail > 0 ? 1 + Math.log10(event.detail) * 20 / 50 : 0);
});
