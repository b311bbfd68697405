'use strict';
// The trainer page: its entry from the route, and the two setup screens a
// deck opened without a card count shows first (mode, then count). Choosing
// a count navigates again; the entry then starts the session.
//
// Owns: no state.
// Uses: showPage, currentRoute, navigate, escapeHtml, settleFocus (router.js);
// __ (i18n.js); loadDeckData (deck-data.js); startTraining, startSession,
// leaveCardView, trainerContainer (session.js).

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
