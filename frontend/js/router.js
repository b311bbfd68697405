'use strict';
// The shell around the pages: routing by location fragment, the one page
// switch and route reader every renderer uses, the header's menus, the
// confirmation dialog, the two text escapers, the render guard every view
// uses (beginRender) and the start sequence; and for every
// page where the focus goes (settleFocus), how a pop-up holds and gives back
// the focus (openDialog, closeDialog) and the one live region (announce).
// Loaded last, so every header element and every other module already exists.
//
// Owns: _routing, _confirmResolve, _pageChanged, _dialogs.
// Uses: __, getLang, setLang (i18n.js); initTheme, toggleTheme (theme.js);
// showDecks, deckListStartEarly (decks.js); showTrainer (trainer/page.js);
// showStats (stats.js); and, only when their modules are loaded,
// showSettings (settings.js), initStreak (streak.js), checkForUpdate
// (updater.js), askStoragePersistence (progress-file.js); openLegalUrl (the
// page's own script); inputIsPointer (page-keys.js).

let _routing = false;
let _confirmResolve = null;
// A route change whose page has not yet taken the focus.
let _pageChanged = false;
// Open pop-ups and dialogs, topmost last: { box, opener }.
const _dialogs = [];

// Route name to its page and the page's renderer. The renderer is named, not
// held: the settings module is optional, and tests stand in for renderers.
const ROUTER_PAGES = {
  decks: { pageId: 'page-decks', renderer: 'showDecks' },
  trainer: { pageId: 'page-trainer', renderer: 'showTrainer' },
  stats: { pageId: 'page-stats', renderer: 'showStats' },
  settings: { pageId: 'page-settings', renderer: 'showSettings' },
};
const ROUTER_PAGE_IDS = Object.values(ROUTER_PAGES).map((page) => page.pageId);

function navigate(path) {
  window.location.hash = '#' + path;
}

// The current route: its name (`decks` for an empty fragment) and the query
// parameters after the fragment's first "?" (up to a second "?", if any).
function currentRoute() {
  const fragment = window.location.hash.replace(/^#/, '') || 'decks';
  const cut = fragment.indexOf('?');
  const name = cut < 0 ? fragment : fragment.slice(0, cut);
  const query = cut < 0 ? '' : fragment.slice(cut + 1).split('?')[0];
  return { name, params: new URLSearchParams(query) };
}

// The page a route name shows; every unknown name shows the deck list.
function routerPageOf(name) {
  return Object.prototype.hasOwnProperty.call(ROUTER_PAGES, name) ? ROUTER_PAGES[name] : ROUTER_PAGES.decks;
}

// Makes pageId the one visible page. Every renderer calls this before its
// first wait, so the page routed to last is the one on screen.
function showPage(pageId) {
  for (const id of ROUTER_PAGE_IDS) {
    const page = document.getElementById(id);
    if (page) page.classList.toggle('hidden', id !== pageId);
  }
}

// Starts the page's renderer without waiting for it. Without its module the
// page is still made the visible one, showing its container as written.
function routerRenderPage(page) {
  const render = window[page.renderer];
  if (typeof render !== 'function') {
    showPage(page.pageId);
    return;
  }
  try {
    Promise.resolve(render()).catch((e) => console.error(page.renderer + ' failed:', e));
  } catch (e) {
    console.error(page.renderer + ' failed:', e);
  }
}

function handleRoute() {
  if (_routing) return;
  _routing = true;
  try {
    const { name } = currentRoute();
    showHeaderIcons();
    updateAccountMenu();
    updateLangMenu();
    routerRenderPage(routerPageOf(name));
  } finally {
    _routing = false;
  }
}

function showHeaderIcons() {
  const badge = document.getElementById('streak-badge');
  if (badge) badge.style.display = '';
  const account = document.querySelector('.account-dropdown');
  if (account) account.style.display = '';
}

function updateAccountMenu() {
  const menu = document.getElementById('account-menu');
  if (!menu) return;
  const items = menu.querySelectorAll('.dropdown-item');
  if (items.length < 2) return;
  const help = items[0].querySelector('span');
  const settings = items[1].querySelector('span');
  if (help) help.textContent = __('account.help');
  if (settings) settings.textContent = __('account.settings');
}

function routerLangWrapper() {
  return document.querySelector('.lang-dropdown');
}

// Handlers are assigned as properties, so calling this again replaces them.
function updateLangMenu() {
  const current = getLang();
  for (const item of document.querySelectorAll('#lang-menu .dropdown-item')) {
    const chosen = item.getAttribute('data-lang') === current;
    item.classList.toggle('active', chosen);
    if (chosen) item.setAttribute('aria-current', 'true');
    else item.removeAttribute('aria-current');
    item.onclick = (event) => {
      event.stopPropagation();
      const lang = item.getAttribute('data-lang');
      if (lang === getLang()) return;
      setLang(lang);
      const wrapper = routerLangWrapper();
      if (wrapper) closeMenu(wrapper);
      reRenderCurrentPage();
    };
  }
}

// --- header menus ------------------------------------------------------------
// Each opens on hover (the style sheet) and, for the keyboard as for the
// pointer, on its trigger; Escape, a click elsewhere or the focus leaving it
// closes it.

function routerMenuWrappers() {
  return [...document.querySelectorAll('#main-header .dropdown-wrapper')];
}

function openMenu(wrapper) {
  for (const other of routerMenuWrappers()) if (other !== wrapper) closeMenu(other);
  wrapper.classList.add('active');
  const trigger = wrapper.querySelector('.dropdown-trigger');
  if (trigger) trigger.setAttribute('aria-expanded', 'true');
  // Opened by a key: into the menu, on the chosen language or the first item.
  if (typeof inputIsPointer === 'function' && inputIsPointer()) return;
  const first = wrapper.querySelector('.dropdown-item.active') || wrapper.querySelector('.dropdown-item');
  if (first) first.focus();
}

// The focus in the closing menu goes back to its trigger.
function closeMenu(wrapper) {
  const had = wrapper.classList.contains('active');
  wrapper.classList.remove('active');
  const trigger = wrapper.querySelector('.dropdown-trigger');
  if (trigger) trigger.setAttribute('aria-expanded', 'false');
  const menu = wrapper.querySelector('.dropdown-menu');
  if (had && trigger && menu && menu.contains(document.activeElement)) trigger.focus();
}

function toggleMenu(wrapper) {
  if (wrapper.classList.contains('active')) closeMenu(wrapper);
  else openMenu(wrapper);
}

function reRenderCurrentPage() {
  updateAccountMenu();
  updateLangMenu();
  for (const page of Object.values(ROUTER_PAGES)) {
    const el = document.getElementById(page.pageId);
    if (el && !el.classList.contains('hidden')) {
      routerRenderPage(page);
      return;
    }
  }
}

// The two escapers: every text that is not markup goes through one of them
// before it enters markup. escapeHtml is for element content (it leaves
// quotes alone); escapeAttr also escapes quotes, for attribute values.
function escapeHtml(str) {
  if (str === null || str === undefined) return '';
  const el = document.createElement('div');
  el.textContent = String(str);
  return el.innerHTML;
}

function escapeAttr(text) {
  return escapeHtml(text).replace(/"/g, '&quot;').replace(/'/g, '&#39;');
}

// "Latest render wins", for every view whose rendering waits on something
// (a fetch, a read, a recording check): a rendering that comes back from a
// wait draws only while no newer one was begun, so two that overlap (a
// language switch while a page loads, quick tab switches, an answer while
// the next card is prepared) never both draw. Each view keeps one plain
// object for it, made when its file loads:
//
//   const _statsRenders = {};
//   const isLatest = beginRender(_statsRenders);
//   await ...;
//   if (!isLatest()) return;
//   dropRenders(_statsRenders);   // the view is left: renders still waiting give way
function beginRender(renders) {
  const turn = (renders.latest || 0) + 1;
  renders.latest = turn;
  return () => renders.latest === turn;
}

function dropRenders(renders) {
  renders.latest = (renders.latest || 0) + 1;
}

function closeConfirm(result) {
  const overlay = document.getElementById('confirm-overlay');
  if (overlay) {
    overlay.remove();
    closeDialog(overlay.querySelector('.confirm-popup'));
  }
  const resolve = _confirmResolve;
  _confirmResolve = null;
  if (resolve) resolve(result);
}

// One dialog at a time: a dialog still open when the next is asked for is
// answered "cancel" first, so its caller is not left waiting for ever.
function showConfirm(message) {
  if (_confirmResolve || document.getElementById('confirm-overlay')) closeConfirm(false);
  return new Promise((resolve) => {
    _confirmResolve = resolve;
    const overlay = document.createElement('div');
    overlay.id = 'confirm-overlay';
    overlay.className = 'confirm-overlay';
    overlay.innerHTML =
      '<div class="confirm-popup">' +
        '<div class="confirm-message" id="confirm-message">' + escapeHtml(message) + '</div>' +
        '<div class="confirm-buttons">' +
          '<button type="button" class="confirm-btn confirm-no" id="confirm-cancel">' + __('common.cancel') + '</button>' +
          '<button type="button" class="confirm-btn confirm-yes" id="confirm-ok">' + __('common.confirm') + '</button>' +
        '</div>' +
      '</div>';
    document.body.appendChild(overlay);
    // The safe answer has the focus: Enter there cancels.
    openDialog(overlay.querySelector('.confirm-popup'), {
      labelledBy: 'confirm-message',
      focus: overlay.querySelector('#confirm-cancel'),
    });
  });
}

// The one document-level listener of every confirmation dialog.
document.addEventListener('click', (event) => {
  const id = event.target && event.target.id;
  if (id === 'confirm-ok') closeConfirm(true);
  else if (id === 'confirm-cancel' || id === 'confirm-overlay') closeConfirm(false);
});

// A click anywhere but on a menu's trigger closes that menu.
document.addEventListener('click', (event) => {
  for (const wrapper of routerMenuWrappers()) {
    const trigger = wrapper.querySelector('.dropdown-trigger');
    if (trigger && event.target instanceof Node && trigger.contains(event.target)) continue;
    closeMenu(wrapper);
  }
});

document.addEventListener('keydown', (event) => {
  if (event.key !== 'Escape') return;
  for (const wrapper of routerMenuWrappers()) closeMenu(wrapper);
});

// Binds a header link that acts in the page instead of following its address.
function routerBindLink(link, action) {
  if (!link) return;
  link.onclick = (event) => {
    event.preventDefault();
    action();
  };
}

function routerBindHeader() {
  routerBindLink(document.querySelector('#main-header .logo'), () => navigate(''));
  const themeBtn = document.getElementById('theme-btn');
  if (themeBtn) themeBtn.onclick = () => toggleTheme();
  for (const wrapper of routerMenuWrappers()) {
    const trigger = wrapper.querySelector('.dropdown-trigger');
    if (trigger) {
      trigger.onclick = (event) => {
        event.stopPropagation();
        toggleMenu(wrapper);
      };
    }
    // The focus leaving a menu (Tab past its last item) closes it.
    wrapper.addEventListener('focusout', (event) => {
      if (!(event.relatedTarget instanceof Node) || !wrapper.contains(event.relatedTarget)) closeMenu(wrapper);
    });
  }
  routerBindLink(document.getElementById('account-help'), () => openLegalUrl('faq'));
  routerBindLink(document.getElementById('account-settings'), () => navigate('settings'));
  // Footer links keep their default action: the fragment becomes empty and
  // the deck list shows while the legal page opens in the browser.
  for (const link of document.querySelectorAll('#app-footer a[data-legal]')) {
    link.onclick = () => openLegalUrl(link.getAttribute('data-legal'));
  }
}

// --- focus, pop-ups and the live region ---------------------------------------

// Whether the focus is nowhere a learner could see: on the page's body, or on
// an element removed or hidden by a view drawn anew.
function focusIsLost() {
  const el = document.activeElement;
  if (!el || el === document.body || el === document.documentElement) return true;
  return !el.isConnected || el.disabled === true || !!el.closest('.hidden');
}

// A view just drawn offers where the focus goes: taken after a route change
// (the page's heading) and wherever the focus was lost with the old view
// (an answered card, a closed screen); a focus still on screen stays put,
// and an open pop-up keeps it.
function settleFocus(target) {
  if (!target || !target.isConnected || target.closest('.hidden') || _dialogs.length) return;
  if (!_pageChanged && !focusIsLost()) return;
  _pageChanged = false;
  target.focus();
}

// The heading of the page on screen: where the focus goes when its own place is gone.
function currentPageHeading() {
  return document.querySelector('.page:not(.hidden) h1');
}

function focusablesIn(root) {
  return [...root.querySelectorAll('button, a[href], input, select, textarea, [tabindex]')]
    .filter((el) => el.tabIndex >= 0 && !el.disabled && !el.closest('.hidden'));
}

// A pop-up or dialog box just put on screen: named, modal for assistive
// technology, holding the focus (on `focus`, else the box) until closeDialog,
// which gives it back to where it was.
function openDialog(box, { label, labelledBy, focus } = {}) {
  if (!box) return;
  box.setAttribute('role', 'dialog');
  box.setAttribute('aria-modal', 'true');
  if (labelledBy) box.setAttribute('aria-labelledby', labelledBy);
  else if (label) box.setAttribute('aria-label', label);
  box.tabIndex = -1;
  _dialogs.push({ box, opener: document.activeElement });
  (focus || box).focus();
}

function closeDialog(box) {
  const at = _dialogs.findIndex((d) => d.box === box);
  if (at < 0) return;
  const { opener } = _dialogs.splice(at, 1)[0];
  if (box.isConnected && !box.contains(document.activeElement) && !focusIsLost()) return;
  const top = _dialogs.length ? _dialogs[_dialogs.length - 1].box : null;
  const usable = (el) => el && el.isConnected && !el.closest('.hidden') && (!top || top.contains(el));
  let back = usable(opener) ? opener : null;
  if (!back && top) back = focusablesIn(top)[0] || top;
  if (!back) back = currentPageHeading();
  if (back) back.focus();
}

// Tab and Shift+Tab stay inside the topmost pop-up.
document.addEventListener('keydown', (event) => {
  if (event.key !== 'Tab' || !_dialogs.length) return;
  const { box } = _dialogs[_dialogs.length - 1];
  const items = focusablesIn(box);
  const active = document.activeElement;
  const first = items[0];
  const last = items[items.length - 1];
  let to = null;
  if (!items.length) to = box;
  else if (!box.contains(active)) to = event.shiftKey ? last : first;
  else if (event.shiftKey && (active === first || active === box)) to = last;
  else if (!event.shiftKey && active === last) to = first;
  if (!to) return;
  event.preventDefault();
  to.focus();
});

// Says something to a screen reader through the page's one polite live
// region. Each piece is a text in the UI language or { pt: text } for
// Portuguese, which is marked as such.
function announce(...pieces) {
  const region = document.getElementById('live-region');
  if (!region) return;
  region.textContent = '';
  for (const piece of pieces) {
    if (typeof piece === 'string') {
      region.append(piece);
    } else if (piece && typeof piece.pt === 'string') {
      const span = document.createElement('span');
      span.lang = 'pt-PT';
      span.textContent = piece.pt;
      region.append(span);
    }
  }
}

function routerRunStartStep(name, step) {
  try {
    step();
  } catch (e) {
    console.error(name + ' failed:', e);
  }
}

// The host reloads the page when the page's process has ended under it
// (marked ?reloaded=1): the learner is told, once, that nothing was lost.
function showReloadedNotice() {
  if (!/(^|[?&])reloaded=1(&|$)/.test(window.location.search.slice(1))) return;
  history.replaceState(null, '', window.location.pathname + window.location.hash);
  const notice = document.createElement('div');
  notice.id = 'reloaded-notice';
  notice.className = 'update-banner reloaded-notice';
  notice.innerHTML = '<div class="update-banner-inner">'
    + '<span class="update-text">' + escapeHtml(__('app.reloaded')) + '</span> '
    + '<button type="button" class="update-close" aria-label="' + escapeAttr(__('common.close')) + '">\u00D7</button>'
    + '</div>';
  notice.querySelector('.update-close').addEventListener('click', () => notice.remove());
  document.getElementById('main-content').prepend(notice);
  announce(__('app.reloaded'));
  console.info('shell: the page was loaded again after its process ended');
}

function routerStart() {
  routerRunStartStep('initTheme', initTheme);
  routerRunStartStep('initLang', initLang);
  routerRunStartStep('showReloadedNotice', showReloadedNotice);
  if (typeof initStreak === 'function') routerRunStartStep('initStreak', initStreak);
  if (typeof askStoragePersistence === 'function') routerRunStartStep('askStoragePersistence', askStoragePersistence);
  routerRunStartStep('handleRoute', handleRoute);
  if (typeof checkForUpdate === 'function') {
    routerRunStartStep('checkForUpdate', () => {
      Promise.resolve(checkForUpdate()).catch((e) => console.error('checkForUpdate failed:', e));
    });
  }
}

routerBindHeader();
// The start page's files are asked for while the page still loads.
if (routerPageOf(currentRoute().name).pageId === 'page-decks') deckListStartEarly();
window.addEventListener('hashchange', () => {
  _pageChanged = true;
  handleRoute();
});
// Whatever takes the focus after a route change (the writing view's input)
// has settled it.
document.addEventListener('focusin', () => { _pageChanged = false; });
window.addEventListener('load', routerStart);
