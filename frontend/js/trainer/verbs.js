'use strict';
// Irregular verbs: which words on a card back are verb forms, and the
// conjugation pop-up for them.
//
// Owns: verbData, verbLookup and _verbsLoading (the table, loaded once a run).
// Uses: escapeHtml, escapeAttr, openDialog, closeDialog (router.js); getLang,
// __ (i18n.js).
let verbData = [];
let verbLookup = null; // Map lookup key -> [verb index, …]; empty Map after a failed load
let _verbsLoading = null;

const VERB_PERSONS = [
  ['eu', 'eu'],
  ['tu', 'tu'],
  ['ele_ela_voce', 'ele/ela/você'],
  ['nos', 'nós'],
  ['voces_eles_elas', 'vocês/eles/elas'],
];
const VERB_TENSES = [['present', 'Presente'], ['preterito', 'Pretérito Perfeito']];
const VERB_CUT_CHARS = '.,!?;:';

function verbLookupKey(form) {
  return form.toLowerCase().normalize('NFC');
}

function tenseForms(tense) {
  if (tense === undefined || tense === null) return [];
  if (typeof tense !== 'object' || Array.isArray(tense)) throw new Error('bad tense map');
  return Object.values(tense);
}

// Built once per run; a failure leaves an empty lookup for the rest of the run.
async function loadVerbs() {
  if (verbLookup) return;
  if (!_verbsLoading) {
    _verbsLoading = (async () => {
      try {
        const res = await fetch('data/verbs.json');
        if (!res.ok) throw new Error('HTTP ' + res.status);
        const data = await res.json();
        const verbs = data && data.irregular_verbs;
        if (!Array.isArray(verbs)) throw new Error('no irregular_verbs');
        const lookup = new Map();
        verbs.forEach((verb, vi) => {
          if (!verb || typeof verb !== 'object') throw new Error('bad verb entry');
          const forms = [verb.infinitiv, ...tenseForms(verb.present), ...tenseForms(verb.preterito)];
          for (const form of forms) {
            if (typeof form !== 'string') throw new Error('form is not text');
            const key = verbLookupKey(form);
            if (!lookup.has(key)) lookup.set(key, []);
            lookup.get(key).push(vi);
          }
        });
        verbData = verbs;
        verbLookup = lookup;
      } catch {
        verbData = [];
        verbLookup = new Map();
      }
    })();
  }
  await _verbsLoading;
}

// White-space runs are pieces of their own; each of . , ! ? ; : starts a new
// piece unless the current piece is still empty, so ",foi" stays one piece.
function cutVerbPieces(text) {
  const pieces = [];
  let cur = '';
  let curIsSpace = false;
  for (const ch of text) {
    const isSpace = /\s/u.test(ch);
    if (cur && isSpace !== curIsSpace) {
      pieces.push(cur);
      cur = '';
    } else if (cur && !isSpace && VERB_CUT_CHARS.includes(ch)) {
      pieces.push(cur);
      cur = '';
    }
    curIsSpace = isSpace;
    cur += ch;
  }
  if (cur) pieces.push(cur);
  return pieces;
}

function highlightVerbs(text) {
  const source = text === null || text === undefined ? '' : String(text);
  let out = '';
  for (const piece of cutVerbPieces(source)) {
    let bare = '';
    for (const ch of piece) if (!VERB_CUT_CHARS.includes(ch)) bare += ch;
    const key = verbLookupKey(bare);
    const hits = key && verbLookup ? verbLookup.get(key) : undefined;
    if (hits && hits.length) {
      // Reached with Tab like a button; Enter or Space opens its table.
      out += '<span class="verb-highlight" data-verb-idx="' + hits[0] + '" role="button" tabindex="0">'
        + escapeHtml(piece) + '</span>';
    } else {
      out += escapeHtml(piece);
    }
  }
  return out;
}

// Gives every marked word inside root its click; the flash card ignores these clicks.
function bindVerbHighlights(root) {
  for (const el of root.querySelectorAll('.verb-highlight')) {
    el.addEventListener('click', (ev) => showVerbPopup(Number(el.dataset.verbIdx), ev));
  }
}

function verbTranslation(verb) {
  const tr = verb && verb.translations && typeof verb.translations === 'object' ? verb.translations : {};
  const lang = getLang();
  if (typeof tr[lang] === 'string') return tr[lang];
  if (typeof tr.en === 'string') return tr.en;
  return '';
}

function showVerbPopup(vi, event) {
  if (event && typeof event.stopPropagation === 'function') event.stopPropagation();
  const verb = verbData[vi];
  if (!verb) return;
  let html = '<div class="verb-popup"><button type="button" class="vp-close" aria-label="' + escapeAttr(__('common.close')) + '">×</button>'
    + '<div class="vp-header"><span class="vp-infin" id="vp-infin" lang="pt-PT">' + escapeHtml(verb.infinitiv) + '</span> '
    + '<span class="vp-trans">' + escapeHtml(verbTranslation(verb)) + '</span></div>';
  for (const [tenseKey, caption] of VERB_TENSES) {
    const tense = verb[tenseKey];
    if (!tense || typeof tense !== 'object') continue;
    let rows = '';
    for (const [person, label] of VERB_PERSONS) {
      const form = tense[person];
      if (typeof form !== 'string' || form === '') continue;
      rows += '<tr><td class="vp-person">' + escapeHtml(label) + '</td><td class="vp-form">' + escapeHtml(form) + '</td></tr>';
    }
    html += '<table class="vp-table" lang="pt-PT"><caption>' + caption + '</caption><tbody>' + rows + '</tbody></table>';
  }
  html += '</div>';
  const overlay = document.createElement('div');
  overlay.className = 'verb-popup-overlay';
  overlay.innerHTML = html;
  // Only a click on the dimmed area itself closes; clicks inside the box stay there.
  overlay.addEventListener('click', (ev) => {
    if (ev.target === overlay) closeVerbPopup(ev);
  });
  overlay.querySelector('.vp-close').addEventListener('click', closeVerbPopup);
  closeVerbPopup();
  document.body.appendChild(overlay);
  openDialog(overlay.querySelector('.verb-popup'), { labelledBy: 'vp-infin', focus: overlay.querySelector('.vp-close') });
}

function closeVerbPopup(event) { // eslint-disable-line no-unused-vars
  for (const el of document.querySelectorAll('.verb-popup-overlay')) {
    el.remove();
    closeDialog(el.querySelector('.verb-popup'));
  }
}
