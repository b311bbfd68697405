'use strict';
// What both card views draw around the card and on its face: the session
// header (the deck's title for screen readers, the progress bar and counter,
// the abort button) and the card's label and front text in the UI language.
//
// Owns: no state.
// Uses: escapeHtml (router.js); __, getLang (i18n.js); sessionProgress
// (session-rules.js); quitSession (session.js); growBar (theme.js).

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
