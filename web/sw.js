// The service worker: keeps the game's files so that it starts offline after the first visit.
// The page registers it as sw.js?build=<the build's digest> (version.json, written by the
// build): a new build is a new worker with a cache of its own, taken as a whole, and the old
// one is dropped once it takes over; until then the page is served from the cache at once.
// The connectivity probe and every request to another origin go to the network only.
'use strict';
const FILES = ['./', 'index.html', 'page.css', 'page.js', 'twirlaxy.js', 'twirlaxy.wasm', 'twirlaxy.data',
               'manifest.webmanifest', 'icons/192x192/apps/com.twirlaxy.spinner3d.png',
               'icons/512x512/apps/com.twirlaxy.spinner3d.png'];

const CACHE = 'twirlaxy-' + (new URL(self.location.href).searchParams.get('build') || 'dev');

self.addEventListener('install', (event) => {
  event.waitUntil((async () => {
    const cache = await caches.open(CACHE);
    await cache.addAll(FILES.map((f) => new Request(f, {cache: 'no-store'})));
    await self.skipWaiting();
  })());
});

self.addEventListener('activate', (event) => {
  event.waitUntil((async () => {
    for (const name of await caches.keys())
      if (name.startsWith('twirlaxy-') && name !== CACHE) await caches.delete(name);
    await self.clients.claim();
  })());
});

self.addEventListener('fetch', (event) => {
  const url = new URL(event.request.url);
  if (event.request.method !== 'GET' || url.origin !== self.location.origin) return;
  if (url.pathname.endsWith('/probe.txt') || url.pathname.endsWith('/version.json')) return;
  event.respondWith((async () => {
    const cache = await caches.open(CACHE);
    const hit = await cache.match(event.request, {ignoreSearch: true});
    return hit || fetch(event.request);
  })());
});
