'use strict';
// Dark and light theme: the choice lives in browser storage and shows as the
// root element's data-theme attribute, which the style sheet keys its tokens on.
//
// Owns: the browser-storage entry fv_theme.
// Uses: STORAGE_KEYS (storage.js).

const THEME_ICONS = { dark: '\u{1F319}', light: '\u2600\uFE0F' };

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
}
