// Service worker of the Wandeloom web client: an offline shell and push notifications.
// Only same-origin GET requests are handled; every /api call goes to the network untouched, so
// no answer of any server or person is ever kept here. The app keeps its offline reads itself,
// apart for each paired server and person (src/offline/).
const CACHE = "wandeloom-shell-v1";
const STATIC_DESTINATIONS = ["script", "style", "font", "image"];

// The shell and the scripts and styles it names, so that the first reload without a
// connection already works.
self.addEventListener("install", (event) => {
  event.waitUntil(
    caches.open(CACHE).then(async (cache) => {
      await cache.add("/");
      const shell = await cache.match("/");
      const html = shell ? await shell.text() : "";
      const assets = [...html.matchAll(/(?:src|href)="(\/assets\/[^"]+)"/g)].map((m) => m[1]);
      await Promise.all(assets.map((a) => cache.add(a).catch(() => undefined)));
    }),
  );
});

self.addEventListener("activate", (event) => {
  event.waitUntil(
    caches
      .keys()
      .then((names) => Promise.all(names.filter((name) => name !== CACHE).map((name) => caches.delete(name))))
      .then(() => self.clients.claim()),
  );
});

self.addEventListener("fetch", (event) => {
  const request = event.request;
  if (request.method !== "GET") return;
  const url = new URL(request.url);
  if (url.origin !== self.location.origin) return;
  if (url.pathname.startsWith("/api")) return;

  if (request.mode === "navigate") {
    event.respondWith(
      fetch(request).then(
        (response) => {
          // Every page of the app is the same shell; keep the newest one.
          if (response.ok && (response.headers.get("Content-Type") || "").startsWith("text/html")) {
            const copy = response.clone();
            event.waitUntil(caches.open(CACHE).then((cache) => cache.put("/", copy)));
          }
          return response;
        },
        () =>
          caches.match("/").then((shell) => shell || new Response("offline", { status: 503, headers: { "Content-Type": "text/plain" } })),
      ),
    );
    return;
  }

  if (STATIC_DESTINATIONS.includes(request.destination)) {
    event.respondWith(
      caches.open(CACHE).then(async (cache) => {
        const cached = await cache.match(request);
        const refresh = fetch(request).then((response) => {
          if (response.ok && response.type !== "opaque") cache.put(request, response.clone());
          return response;
        });
        if (cached) {
          event.waitUntil(refresh.catch(() => undefined));
          return cached;
        }
        return refresh;
      }),
    );
  }
});

function pushContent(event) {
  let data = {};
  try {
    data = event.data ? event.data.json() : {};
  } catch {
    data = {};
  }
  if (!data || typeof data !== "object") data = {};
  const text = (value, fallback) => (typeof value === "string" && value !== "" ? value : fallback);
  return { title: text(data.title, "Wandeloom"), body: text(data.body, ""), url: text(data.url, "/") };
}

self.addEventListener("push", (event) => {
  const { title, body, url } = pushContent(event);
  event.waitUntil(
    self.registration.showNotification(title, { body, icon: "/icon-192.png", badge: "/icon-192.png", data: { url } }),
  );
});

// A click opens the message's page in the app: a window already there is only focused; else
// an open window of the app (the focused one first) is focused and sent there; else a new one
// opens. Only paths of this app are followed; anything else opens the app's start page.
function clickTarget(url) {
  try {
    const target = new URL(url || "/", self.location.origin);
    return target.origin === self.location.origin ? target.pathname + target.search + target.hash : "/";
  } catch {
    return "/";
  }
}

self.addEventListener("notificationclick", (event) => {
  event.notification.close();
  const url = clickTarget(event.notification.data && event.notification.data.url);
  event.waitUntil(
    self.clients.matchAll({ type: "window", includeUncontrolled: true }).then((windows) => {
      const ours = windows.filter((w) => new URL(w.url).origin === self.location.origin);
      const there = ours.find((w) => new URL(w.url).pathname + new URL(w.url).search === url);
      if (there) return there.focus();
      const open = ours.find((w) => w.focused) || ours[0];
      if (open) {
        return open.focus().then((w) => (w && "navigate" in w ? w.navigate(url) : undefined));
      }
      return self.clients.openWindow(url);
    }),
  );
});
