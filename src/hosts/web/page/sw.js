// The service worker of the installed game: it keeps one build's files in a cache named after the build,
// serves them from there (so a second start moves almost nothing and an offline start plays), and takes a
// new build's files when a new build is installed, for the next start. The build's name and files are
// filled in when the site is made (make-site.py).
'use strict';
const build = '@BUILD@';
const files = @FILES@;
const cacheName = 'kestrune-' + build;

self.addEventListener('install', (event) => {
  // The new build's files, all or nothing; the page that runs keeps its own until it is loaded again.
  event.waitUntil(caches.open(cacheName).then((cache) => cache.addAll(files)).then(() => self.skipWaiting()));
});

self.addEventListener('activate', (event) => {
  event.waitUntil(
    caches.keys()
      .then((names) => Promise.all(names.filter((n) => n.startsWith('kestrune-') && n !== cacheName).map((n) => caches.delete(n))))
      .then(() => self.clients.claim()));
});

self.addEventListener('fetch', (event) => {
  const request = event.request;
  if (request.method !== 'GET') return;
  const url = new URL(request.url);
  // The game services, the health check and avatars go to the server; only the site's files are kept.
  if (url.origin !== self.location.origin) return;
  const page = request.mode === 'navigate' && (url.pathname === '/' || url.pathname === '/index.html');
  event.respondWith(
    caches.open(cacheName).then((cache) =>
      cache.match(page ? './' : request, { ignoreSearch: page }).then((hit) => hit || fetch(request))));
});
