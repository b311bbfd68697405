'use strict';
// The web build: whether this page is one, the version it was built as, and
// its offline worker. Only the page `make web` lays out loads this file, and
// marks itself with the meta elements read here; modules that behave
// differently in the web build ask for isWebBuild only when it exists.
//
// Owns: nothing stored.
// Uses: the page's meta elements falavia-build and falavia-version; the
// worker sw.js beside the page.

function webBuildMeta(name) {
  const meta = document.querySelector('meta[name="' + name + '"]');
  return meta ? meta.content : '';
}

function isWebBuild() {
  return webBuildMeta('falavia-build') === 'web';
}

// The version `make web` wrote into the page, or '' outside the web build.
function webBuildVersion() {
  return isWebBuild() ? webBuildMeta('falavia-version') : '';
}

// Started once the page has loaded, so that filling the cache (the whole
// site, recordings included) never competes with the first deck list. A
// browser without workers, or a page not served over HTTP(S), runs without.
function startOfflineWorker() {
  if (!isWebBuild() || !('serviceWorker' in navigator) || !/^https?:$/.test(location.protocol)) return;
  navigator.serviceWorker.register('sw.js').catch((err) => {
    console.warn('[web] offline worker not registered:', err && err.message ? err.message : err);
  });
}

window.addEventListener('load', startOfflineWorker);
