'use strict';
// The shell around the pages: routing by location fragment, the one page
// switch and route reader every renderer uses, the header's menus, the
// confirmation dialog, the text escaper and the start sequence.
// Loaded last, so every header element and every other module already exists.
//
// Owns: _routing, _confirmResolve.
// Uses: __, getLang, setLang (i18n.js); initTheme, toggleTheme (theme.js);
// showDecks, deckListStartEarly (decks.js); showTrainer (trainer/flash.js);
// showStats (stats.js); and, only when their modules are loaded,
// showSettings (settings.js), initStreak (streak.js), checkForUpdate
// (updater.js); openLegalUrl (the page's own script).

let _routing = false;
let _confirmResolve = null;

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
    item.classList.toggle('active', item.getAttribute('data-lang') === current);
    item.onclick = (event) => {
      event.stopPropagation();
      const lang = item.getAttribute('data-lang');
      if (lang === getLang()) return;
      setLang(lang);
      const wrapper = routerLangWrapper();
      if (wrapper) wrapper.classList.remove('active');
      reRenderCurrentPage();
    };
  }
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

function escapeHtml(str) {
  if (str === null || str === undefined) return '';
  const el = document.createElement('div');
  el.textContent = String(str);
  return el.innerHTML;
}

function closeConfirm(result) {
  const overlay = document.getElementById('confirm-overlay');
  if (overlay) overlay.remove();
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
        '<div class="confirm-message">' + escapeHtml(message) + '</div>' +
        '<div class="confirm-buttons">' +
          '<button type="button" class="confirm-btn confirm-no" id="confirm-cancel">' + __('common.cancel') + '</button>' +
          '<button type="button" class="confirm-btn confirm-yes" id="confirm-ok">' + __('common.confirm') + '</button>' +
        '</div>' +
      '</div>';
    document.body.appendChild(overlay);
  });
}

// The one document-level listener of every confirmation dialog.
document.addEventListener('click', (event) => {
  const id = event.target && event.target.id;
  if (id === 'confirm-ok') closeConfirm(true);
  else if (id === 'confirm-cancel' || id === 'confirm-overlay') closeConfirm(false);
});

// A click anywhere but on the language trigger closes a menu opened by click.
document.addEventListener('click', (event) => {
  const trigger = document.getElementById('lang-trigger');
  if (trigger && event.target instanceof Node && trigger.contains(event.target)) return;
  const wrapper = routerLangWrapper();
  if (wrapper) wrapper.classList.remove('active');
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
  const trigger = document.getElementById('lang-trigger');
  if (trigger) {
    trigger.onclick = (event) => {
      event.stopPropagation();
      const wrapper = routerLangWrapper();
      if (wrapper) wrapper.classList.toggle('active');
    };
  }
  routerBindLink(document.getElementById('account-help'), () => openLegalUrl('faq'));
  routerBindLink(document.getElementById('account-settings'), () => navigate('settings'));
  // Footer links keep their default action: the fragment becomes empty and
  // the deck list shows while the legal page opens in the browser.
  for (const link of document.querySelectorAll('#app-footer a[data-legal]')) {
    link.onclick = () => openLegalUrl(link.getAttribute('data-legal'));
  }
}

function routerRunStartStep(name, step) {
  try {
    step();
  } catch (e) {
    console.error(name + ' failed:', e);
  }
}

function routerStart() {
  routerRunStartStep('initTheme', initTheme);
  routerRunStartStep('initLang', initLang);
  if (typeof initStreak === 'function') routerRunStartStep('initStreak', initStreak);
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
window.addEventListener('hashchange', handleRoute);
window.addEventListener('load', routerStart);
