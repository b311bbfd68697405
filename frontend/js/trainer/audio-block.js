'use strict';
// The recording player both card views show: its markup and buttons, playing
// at normal or reduced speed, and a play symbol that follows what the element
// really does. Where the bytes come from is audio.js's.
//
// Owns: _startingPlays, _playRequests (plays asked for and not yet started).
// Uses: escapeAttr (router.js); __ (i18n.js); generateCleanFileName,
// audioFileExists, attachRecordingSource (audio.js).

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
