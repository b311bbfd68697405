'use strict';
// The recording player both card views show: its markup and buttons, playing
// at normal or reduced speed, and a play symbol that follows what is really
// played. What plays and how is recording-player.js's.
//
// Owns: nothing; the player of the card on screen is recording-player.js's.
// Uses: escapeAttr (router.js); __ (i18n.js); generateCleanFileName,
// audioFileExists (audio.js); cardRecording, currentRecording, SLOW_RATE
// (recording-player.js); takeBlockHtml, bindTakeBlock (take-block.js).

const PLAY_SYMBOL = '\u25B6';
const PAUSE_SYMBOL = '\u23F8';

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

// The recording's asset path waits in data-src; its samples are fetched and
// decoded when it is first played. The learner's take goes below.
function audioBlockHtml(cls, path, playSymbol) {
  return '<div class="' + cls + '" data-src="' + escapeAttr(path) + '">'
    + '<div class="audio-buttons">'
    + '<button type="button" id="play-btn" class="play-btn" aria-label="' + escapeAttr(__('page.trainer.play')) + '">' + playSymbol + '</button>'
    + '<button type="button" id="slow-btn" class="play-btn slow-btn" aria-label="' + escapeAttr(__('page.trainer.play_slow')) + '">\u{1F422}</button>'
    + '</div>'
    + takeBlockHtml()
    + '</div>';
}

// Binds a block's buttons to the player of its recording; the play button
// shows ⏸ while it plays, ▶ once it is paused, has ended or has failed.
function bindAudioBlock(block) {
  const player = cardRecording(block.getAttribute('data-src'));
  const playBtn = block.querySelector('#play-btn');
  playBtn.addEventListener('click', toggleAudio);
  block.querySelector('#slow-btn').addEventListener('click', toggleAudioSlow);
  bindTakeBlock(block);
  player.addEventListener('playing', () => { playBtn.textContent = PAUSE_SYMBOL; });
  for (const type of ['pause', 'ended', 'error']) {
    player.addEventListener(type, () => { playBtn.textContent = PLAY_SYMBOL; });
  }
  return player;
}

// What a click on ▶ or 🐢 does is what the play button shows: ⏸ pauses;
// ▶ plays — also while a play the learner did not ask for (turning the
// card) is still on its way, which the click then takes over.
function toggleRecording(event, rate) {
  if (event && typeof event.stopPropagation === 'function') event.stopPropagation();
  const player = currentRecording();
  const btn = document.getElementById('play-btn');
  if (!player || !btn) return;
  if (btn.textContent === PAUSE_SYMBOL) {
    player.pause();
    btn.textContent = PLAY_SYMBOL;
    return;
  }
  btn.textContent = PAUSE_SYMBOL;
  // Slow starts from the beginning unless it resumes a pause; normal speed
  // resumes where it was.
  const fromStart = rate !== 1 && player.state !== 'paused';
  player.play(rate, { fromStart }).then((outcome) => {
    // A recording that cannot be played leaves ▶, and the next click tries again.
    if (outcome === 'failed' && !player.playing) btn.textContent = PLAY_SYMBOL;
  });
}

function toggleAudio(event) {
  toggleRecording(event, 1);
}

function toggleAudioSlow(event) {
  toggleRecording(event, SLOW_RATE);
}
