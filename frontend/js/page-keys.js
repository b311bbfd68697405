'use strict';
// The page-wide keys: where the focus came from (pointer, Tab, or a script
// following either), and the flash card's keys on every page. Loaded first,
// so the focus is followed from the first click; the trainer's functions are
// called only once its card or controls are on screen, which means they are
// loaded.
//
// Owns: _inputByPointer, _focusedByPointer, _focusedByTab.
// Uses: turnCard (flash-view.js), submitAnswer (session.js), takeKey
// (take-block.js), at key time.

// GTK gives a clicked button the focus, but the learner who clicked it meant
// the card's keys next; a control reached with the keyboard (Tab, or a dialog
// opened by a key) takes Enter and Space itself. The focus a script moves
// follows the input that caused it.
let _inputByPointer = false;
let _lastKey = '';
let _focusedByPointer = null; // the element that took the focus with the pointer
let _focusedByTab = null;     // the element the learner moved to with Tab

window.addEventListener('mousedown', () => {
  _inputByPointer = true;
  _lastKey = '';
}, true);
window.addEventListener('keydown', (event) => {
  if (['Shift', 'Control', 'Alt', 'Meta'].includes(event.key)) return;
  _inputByPointer = false;
  _lastKey = event.key;
}, true);
document.addEventListener('focusin', (event) => {
  _focusedByPointer = _inputByPointer ? event.target : null;
  _focusedByTab = !_inputByPointer && _lastKey === 'Tab' ? event.target : null;
}, true);

// Whether the latest input was the pointer's: a menu opened by a key hands
// the focus to its first item, one opened by a click leaves it on the trigger.
function inputIsPointer() {
  return _inputByPointer;
}

const PAGE_CONTROLS = 'button, a[href], summary, [role="button"], [role="link"], [role="tab"], [role="switch"]';

// Whether Enter or Space belongs to the focused control rather than to the
// page's keys: a control the learner reached with the keyboard.
function focusOwnsKey(event) {
  if (event.key !== 'Enter' && event.key !== ' ') return false;
  const el = document.activeElement;
  if (!el || el === document.body || typeof el.matches !== 'function' || !el.matches(PAGE_CONTROLS)) return false;
  return !el.disabled && el !== _focusedByPointer;
}

// The writing view gives Space no job: a button that took the focus by a
// script (the next-word button after Enter) must not be pressed by it. Only
// a control the learner moved to with Tab answers Space there.
function spaceIsIdleHere(event) {
  if (event.key !== ' ') return false;
  const writing = document.querySelector('.writing-card');
  if (!writing || writing.closest('.hidden')) return false;
  return document.activeElement !== _focusedByTab;
}

// Buttons answer Enter and Space by themselves, links Enter; every other
// control (a verb on the card, a deck title) is clicked here.
function activateFocused(event) {
  const el = document.activeElement;
  const native = el.tagName === 'BUTTON' || el.tagName === 'SUMMARY' || (el.tagName === 'A' && event.key === 'Enter');
  if (native) return;
  event.preventDefault();
  el.click();
}

// Flash-card keys, on every page. Space and ArrowDown never scroll; answers
// by key exist only once the card is turned and its controls show.
function handlePageKey(event) {
  const focused = document.activeElement;
  if (focused && (focused.tagName === 'INPUT' || focused.tagName === 'TEXTAREA')) return;
  // R records the learner's take, V plays it, where a card shows them; with
  // a modifier they are the window's (Ctrl+R).
  const letter = event.key.length === 1 ? event.key.toLowerCase() : '';
  if ((letter === 'r' || letter === 'v') && !event.ctrlKey && !event.altKey && !event.metaKey) {
    if (typeof takeKey === 'function' && takeKey(letter)) event.preventDefault();
    return;
  }
  if (spaceIsIdleHere(event)) {
    event.preventDefault();
    return;
  }
  if (focusOwnsKey(event)) {
    activateFocused(event);
    return;
  }
  if (event.key === ' ' || event.key === 'ArrowDown') {
    event.preventDefault();
    // A key pressed while the page still loads finds no trainer yet.
    if (document.getElementById('flashcard') && typeof turnCard === 'function') turnCard();
  }
  const controls = document.getElementById('controls');
  // Controls left behind on a hidden trainer page must not swallow keys.
  if (!controls || controls.closest('.hidden')) return;
  const answer = event.key === '1' ? false : (event.key === 'Enter' || event.key === 'ArrowRight' ? true : null);
  if (answer === null) return;
  event.preventDefault();
  if (typeof submitAnswer === 'function') submitAnswer(answer);
}

window.addEventListener('keydown', handlePageKey);
