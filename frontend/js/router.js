'use strict';
// The shell around the pages: routing by location fragment, the header's
// menus, the confirmation dialog, the text escaper and the start sequence.
// Loaded last, so every header element and every other module already exists.

let _routing = false;
let _confirmResolve = null;

const ROUTER_PAGE_IDS = ['page-decks', 'page-trainer', 'page-stats', 'page-settings'];

// The renderer of each page, looked up when needed: the page modules are
// separate scripts and any of them may be absent.
function routerRendererOf(pageId) {
  switch (pageId) {
    case 'page-trainer': return typeof showTrainer === 'function' ? showTrainer : null;
    case 'page-stats': return typeof showStats === 'function' ? showStats : null;
    case 'page-settings': return typeof showSettings === 'function' ? showSettings : null;
    default: return typeof showDecks === 'function' ? showDecks : null;
  }
}

const ROUTER_RENDERER_NAMES = {
  'page-decks': 'showDecks',
  'page-trainer': 'showTrainer',
  'page-stats': 'showStats',
  'page-settings': 'showSettings',
};

const ROUTER_ROUTE_PAGES = {
  decks: 'page-decks',
  trainer: 'page-trainer',
  stats: 'page-stats',
  settings: 'page-settings',
};

function navigate(path) {
  window.location.hash = '#' + path;
}

function routerShowPage(pageId) {
  for (const id of ROUTER_PAGE_IDS) {
    const page = document.getElementById(id);
    if (page) page.classList.toggle('hidden', id !== pageId);
  }
}

// Starts the page's renderer without waiting for it. Without its module the
// page is still made the visible one, showing its container as written.
function routerRenderPage(pageId) {
  const render = routerRendererOf(pageId);
  if (!render) {
    routerShowPage(pageId);
    return;
  }
  const name = ROUTER_RENDERER_NAMES[pageId];
  try {
    Promise.resolve(render()).catch((e) => console.error(name + ' failed:', e));
  } catch (e) {
    console.error(name + ' failed:', e);
  }
}

function handleRoute() {
  if (_routing) return;
  _routing = true;
  try {
    const fragment = window.location.hash.replace(/^#/, '') || 'decks';
    showHeaderIcons();
    updateAccountMenu();
    updateLangMenu();
    if (fragment === 'decks') {
      routerRenderPage('page-decks');
      return;
    }
    const name = fragment.split('?')[0];
    const pageId = Object.prototype.hasOwnProperty.call(ROUTER_ROUTE_PAGES, name) ? ROUTER_ROUTE_PAGES[name] : 'page-decks';
    routerRenderPage(pageId);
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
  for (const id of ROUTER_PAGE_IDS) {
    const page = document.getElementById(id);
    if (page && !page.classList.contains('hidden')) {
      if (routerRendererOf(id)) routerRenderPage(id);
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

function routerBindHeader() {
  const logo = document.querySelector('#main-header .logo');
  if (logo) {
    logo.onclick = (event) => {
      event.preventDefault();
      navigate('');
    };
  }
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
  const help = document.getElementById('account-help');
  if (help) {
    help.onclick = (event) => {
      event.preventDefault();
      openLegalUrl('faq');
    };
  }
  const settings = document.getElementById('account-settings');
  if (settings) {
    settings.onclick = (event) => {
      event.preventDefault();
      navigate('settings');
    };
  }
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
window.addEventListener('hashchange', handleRoute);
window.addEventListener('load', routerStart);
