'use strict';
// The screen a finished session ends on, in both modes: back to the deck
// list, or another round of the same deck, count and mode.
//
// Owns: no state.
// Uses: navigate, settleFocus, announce (router.js); __ (i18n.js);
// startSession (session.js).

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
