'use strict';
// Update notifications: asks the host's update service (and, when that fails,
// the vendor endpoint directly) whether a newer build is offered, shows the
// banner, and installs the update or opens its download page.
//
// Owns: _lastUpdateCheck (read through getUpdateInfo), _appVersion, _updating.
// Uses: getRuntime (fs.js); __ (i18n.js); escapeHtml (router.js); isWebBuild,
// webBuildVersion (web-build.js, the web build only);
// VENDOR_ORIGIN (the page's own script); the command bridge.

const UPDATE_CHECK_URL = VENDOR_ORIGIN + '/api/updates/check';
const UPDATE_FALLBACK_VERSION = '1.0.5';
// What this build names itself in the direct request.
const UPDATE_TARGET = 'x86_64-unknown-linux-gnu';
const UPDATE_ARCH = 'x86_64';
const UPDATE_OUTSIDE_HOST_NOTE = 'Update checks need the Falavia desktop app; this page is not running inside it.';

let _lastUpdateCheck = null;
let _appVersion = null;
let _updating = false;

function updaterInDesktopHost() {
  return getRuntime() === 'desktop';
}

// The web build (web-build.js, loaded only there) updates itself through its
// offline worker: it knows its version from the page and has no check to make.
function updaterInWebBuild() {
  return typeof isWebBuild === 'function' && isWebBuild();
}

function updaterFailureText(err) {
  return err && typeof err === 'object' && 'message' in err ? err.message : err;
}

async function getAppVersion() {
  if (_appVersion) return _appVersion;
  if (updaterInWebBuild() && webBuildVersion()) {
    _appVersion = webBuildVersion();
    return _appVersion;
  }
  if (updaterInDesktopHost()) {
    try {
      _appVersion = await window.falavia.invoke('get_app_version');
      return _appVersion;
    } catch (err) {
      console.error('get_app_version failed:', err);
    }
  }
  _appVersion = UPDATE_FALLBACK_VERSION;
  return _appVersion;
}

function buildUpdateUrl() {
  return UPDATE_CHECK_URL
    + '?current_version=' + encodeURIComponent(_appVersion || UPDATE_FALLBACK_VERSION)
    + '&target=' + encodeURIComponent(UPDATE_TARGET)
    + '&arch=' + encodeURIComponent(UPDATE_ARCH);
}

function compareVersions(a, b) {
  const parts = (v) => String(v).split('.').slice(0, 3).map((p) => {
    const n = Number(p);
    return Number.isFinite(n) ? n : 0;
  });
  const pa = parts(a);
  const pb = parts(b);
  for (let i = 0; i < 3; i++) {
    const x = pa[i] || 0;
    const y = pb[i] || 0;
    if (x > y) return 1;
    if (x < y) return -1;
  }
  return 0;
}

async function checkForUpdate() {
  if (updaterInWebBuild() && !updaterInDesktopHost()) {
    _lastUpdateCheck = { available: false, selfUpdating: true };
    return;
  }
  if (!updaterInDesktopHost()) {
    _lastUpdateCheck = { error: true, message: UPDATE_OUTSIDE_HOST_NOTE };
    return;
  }
  const current = await getAppVersion();
  const url = buildUpdateUrl();
  let result;
  try {
    const update = await window.falavia.invoke('plugin:updater|check');
    if (update) {
      result = { available: true, version: update.version, rid: update.rid };
      showUpdateBanner(update.version || '');
    } else {
      result = { available: false };
    }
    console.log('[updater] plugin check result:', JSON.stringify(update));
  } catch (first) {
    console.warn('[updater] plugin check failed, trying HTTP:', updaterFailureText(first));
    try {
      const manifest = JSON.parse(await window.falavia.invoke('http_get', { url }));
      if (manifest && manifest.version && compareVersions(manifest.version, current) === 1) {
        // An unsigned answer: its download page must at least come over https.
        if (manifest.url && !isHttpsAddress(resolveUrl(manifest.url))) {
          throw new Error('download address is not https: ' + String(manifest.url));
        }
        result = { available: true, version: manifest.version, url: manifest.url, notes: manifest.notes };
        showUpdateBanner(String(manifest.version));
      } else {
        result = { available: false };
      }
    } catch (second) {
      console.error('[updater] HTTP fallback also failed:', updaterFailureText(second));
      result = { error: true, message: updaterFailureText(first), details: JSON.stringify(first) };
    }
  }
  // Only a finished check replaces what the settings page shows.
  _lastUpdateCheck = result;
}

function getUpdateInfo() {
  return _lastUpdateCheck;
}

function showUpdateBanner(version) {
  removeUpdateBanner();
  const banner = document.createElement('div');
  banner.id = 'update-banner';
  banner.className = 'update-banner';
  // A function replacement keeps "$&" and friends in the version literal.
  const text = __('update.available').replace('{version}', () => escapeHtml(version));
  banner.innerHTML = '<div class="update-banner-inner">'
    + '<span class="update-icon" aria-hidden="true">\u{1F504}</span> '
    + '<span class="update-text">' + text + '</span> '
    + '<button class="update-btn">' + __('update.download_btn') + '</button> '
    + '<button class="update-close" aria-label="' + __('common.close') + '">\u00D7</button>'
    + '</div>';
  banner.querySelector('.update-btn').addEventListener('click', () => startUpdate());
  banner.querySelector('.update-close').addEventListener('click', () => removeUpdateBanner());

  const decks = document.getElementById('page-decks');
  const anchor = decks && !decks.classList.contains('hidden')
    ? decks
    : document.querySelector('.page:not(.hidden)');
  if (anchor) anchor.parentNode.insertBefore(banner, anchor);
}

function removeUpdateBanner() {
  const banner = document.getElementById('update-banner');
  if (banner) banner.remove();
}

function isHttpsAddress(address) {
  return /^https:\/\//i.test(String(address));
}

function resolveUrl(url) {
  const text = String(url);
  if (text.startsWith('http://') || text.startsWith('https://')) return text;
  if (text.startsWith('/')) return VENDOR_ORIGIN + text;
  return VENDOR_ORIGIN + '/' + text;
}

async function startUpdate() {
  if (_updating) return;
  _updating = true;
  try {
    const button = document.querySelector('#update-banner .update-btn');
    const info = _lastUpdateCheck;
    if (button) {
      button.disabled = true;
      button.textContent = '\u23F3 ' + __('update.downloading');
    }
    try {
      const onEvent = window.falavia.channel(() => {});
      await window.falavia.invoke('plugin:updater|download_and_install', { rid: info ? info.rid : undefined, onEvent });
      removeUpdateBanner();
    } catch (err) {
      console.warn('[updater] plugin install failed, trying browser download:', err);
      const address = info && info.url ? resolveUrl(info.url) : null;
      if (address && isHttpsAddress(address)) {
        if (button) button.textContent = '\u{1F310} ' + __('update.download_btn');
        if (updaterInDesktopHost()) {
          try {
            await window.falavia.invoke('open_url', { url: address });
          } catch {
            window.open(address, '_blank');
          }
        } else {
          window.open(address, '_blank');
        }
      }
      if (button) {
        button.disabled = false;
        button.textContent = __('update.download_btn');
      }
    }
  } finally {
    _updating = false;
  }
}
