'use strict';
// The web build's offline worker. It keeps the whole site of one build in one
// cache, named by the build (its version and a hash of its files), and
// answers every request of the site from that cache alone: a page this worker
// serves can only ever see files of its own build.
//
// Everything is cached at install, all or nothing: a learner who visited once
// can train any deck and hear every recording without the network, and a
// download broken off leaves no half-filled cache (the install fails, the
// last build stays, the next start tries again). About 7 MB, once per build.
//
// A new build waits: no skipWaiting and no clients.claim, so a page keeps the
// build it started with to its end, and the new build serves from the next
// start on. Its activation then deletes every older build's cache.
//
// The build fills in CACHE_NAME and CACHE_FILES (every file of the site).

const CACHE_NAME = '@FALAVIA_CACHE_NAME@';
const CACHE_FILES = @FALAVIA_CACHE_FILES@;
const CACHE_PREFIX = 'falavia-';

self.addEventListener('install', (event) => {
  // Past the browser's HTTP cache: a file kept from an older build must not
  // end up in this build's cache.
  event.waitUntil(caches.open(CACHE_NAME).then((cache) =>
    cache.addAll(CACHE_FILES.map((url) => new Request(url, { cache: 'reload' })))));
});

self.addEventListener('activate', (event) => {
  event.waitUntil(caches.keys().then((names) => Promise.all(names
    .filter((name) => name.startsWith(CACHE_PREFIX) && name !== CACHE_NAME)
    .map((name) => caches.delete(name)))));
});

self.addEventListener('fetch', (event) => {
  const request = event.request;
  if (request.method !== 'GET' && request.method !== 'HEAD') return;
  if (new URL(request.url).origin !== self.location.origin) return;
  event.respondWith(answer(request));
});

// HEAD (how the page asks whether a recording exists) is answered from the
// stored GET response, without its body. A file the build does not have is a
// 404 here too, online or not: the network could only offer another build's.
async function answer(request) {
  const cache = await caches.open(CACHE_NAME);
  const page = request.mode === 'navigate';
  const stored = await cache.match(request, { ignoreMethod: true, ignoreSearch: page });
  if (!stored) return new Response(null, { status: 404, statusText: 'Not Found' });
  if (request.method === 'HEAD') {
    return new Response(null, { status: stored.status, statusText: stored.statusText, headers: stored.headers });
  }
  return stored;
}
