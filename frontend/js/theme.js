'use strict';
// Dark and light theme: the choice lives in browser storage and shows as the
// root element's data-theme attribute, which the style sheet keys its tokens on.
// High contrast, over either theme, shows as data-contrast="more". And bars
// drawn anew that should move (growBar).
//
// Owns: the browser-storage entry fv_theme; _contrastWatched.
// Uses: STORAGE_KEYS (storage.js); loadSettings (settings.js, when loaded).

const THEME_ICONS = { dark: '\u{1F319}', light: '\u2600\uFE0F' };
const CONTRAST_QUERY = '(prefers-contrast: more)';
let _contrastWatched = false;

function getTheme() {
  return localStorage.getItem(STORAGE_KEYS.THEME) || 'dark';
}

function setTheme(theme) {
  document.documentElement.setAttribute('data-theme', theme);
  localStorage.setItem(STORAGE_KEYS.THEME, theme);
}

// Only an exact "dark" is dark; the style sheet shows anything else as light.
function updateThemeIcon() {
  const btn = document.getElementById('theme-btn');
  if (!btn) return;
  const dark = document.documentElement.getAttribute('data-theme') === 'dark';
  btn.textContent = dark ? THEME_ICONS.dark : THEME_ICONS.light;
}

function toggleTheme() {
  setTheme(getTheme() === 'dark' ? 'light' : 'dark');
  updateThemeIcon();
}

function initTheme() {
  setTheme(getTheme());
  updateThemeIcon();
  applyContrast();
  // The desktop's wish may change while the app runs.
  if (!_contrastWatched && typeof window.matchMedia === 'function') {
    _contrastWatched = true;
    const query = window.matchMedia(CONTRAST_QUERY);
    if (query && typeof query.addEventListener === 'function') query.addEventListener('change', applyContrast);
  }
}

// The desktop asks for more contrast, where the web view reports it.
function desktopWantsContrast() {
  return typeof window.matchMedia === 'function' && window.matchMedia(CONTRAST_QUERY).matches === true;
}

// High contrast is on when the learner switched it on (the settings record's
// highContrast) or the desktop asks for it.
function applyContrast() {
  const chosen = typeof loadSettings === 'function' && loadSettings().highContrast === true;
  const root = document.documentElement;
  if (chosen || desktopWantsContrast()) root.setAttribute('data-contrast', 'more');
  else root.removeAttribute('data-contrast');
}

// A bar drawn anew with its new width would jump there; it starts from the
// width it had on screen (0 % when there was none) and takes the new one a
// frame later, so the style sheet's transition runs (and, where the desktop
// asks for less motion, the width simply changes).
function growBar(fill, from, to) {
  if (!fill) return;
  const start = from || '0%';
  if (start === to) {
    fill.style.width = to;
    return;
  }
  fill.style.width = start;
  requestAnimationFrame(() => requestAnimationFrame(() => {
    if (fill.isConnected) fill.style.width = to;
  }));
}
