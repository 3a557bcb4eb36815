// Keeps the viewer usable offline once it has been loaded: every file of
// the site that the page fetches (the page, the decoder, a sample opened by
// address) is kept in a cache. The network comes first, so a new build is
// seen at once; the cache answers only when the network does not.
'use strict';

const CACHE = 'yafa-viewer';
const SITE = ['./', 'index.html', 'viewer.css', 'viewer.js', 'worker.js', 'yafa_web.js', 'yafa_web.wasm'];

self.addEventListener('install', (event) => {
    event.waitUntil(caches.open(CACHE).then((cache) => cache.addAll(SITE)).then(() => self.skipWaiting()));
});

self.addEventListener('activate', (event) => event.waitUntil(self.clients.claim()));

self.addEventListener('fetch', (event) => {
    const request = event.request;
    if (request.method !== 'GET' || new URL(request.url).origin !== location.origin) return;
    event.respondWith(
        fetch(request)
            .then((response) => {
                if (response.ok) {
                    const copy = response.clone();
                    caches.open(CACHE).then((cache) => cache.put(request, copy));
                }
                return response;
            })
            .catch(() => caches.match(request, {ignoreSearch: request.mode === 'navigate'})
                .then((cached) => cached || Response.error())));
});
