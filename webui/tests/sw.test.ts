import { describe, expect, it, vi } from "vitest";
import source from "../public/sw.js?raw";

// Runs public/sw.js against a stand-in of the worker's global scope.
type Win = { url: string; focused?: boolean; focus: () => Promise<unknown>; navigate: (u: string) => unknown };
type Req = { url: string };

function loadWorker(windows: Win[] = [], network: (url: string) => Response = () => { throw new TypeError("offline"); }) {
  const stored = new Map<string, Map<string, Response>>();
  const key = (r: Req | string) => new URL(typeof r === "string" ? r : r.url, "http://home:9088").href;
  const open = async (name: string) => {
    if (!stored.has(name)) stored.set(name, new Map());
    const c = stored.get(name)!;
    return {
      add: async (u: string) => void c.set(key(u), network(key(u))),
      put: async (r: Req, res: Response) => void c.set(key(r), res),
      match: async (r: Req | string) => c.get(key(r))?.clone(),
    };
  };
  const caches = {
    open,
    keys: async () => [...stored.keys()],
    delete: async (name: string) => stored.delete(name),
    match: async (r: Req | string) => {
      for (const c of stored.values()) if (c.has(key(r))) return c.get(key(r))!.clone();
      return undefined;
    },
  };
  const fetchFn = async (r: Req) => network(r.url);
  const listeners: Record<string, (e: unknown) => void> = {};
  const shown: { title: string; options: Record<string, unknown> }[] = [];
  const opened: string[] = [];
  const self = {
    location: { origin: "http://home:9088" },
    addEventListener: (type: string, fn: (e: unknown) => void) => (listeners[type] = fn),
    registration: { showNotification: async (title: string, options: Record<string, unknown>) => void shown.push({ title, options }) },
    clients: {
      matchAll: async () => windows,
      openWindow: async (u: string) => void opened.push(u),
      claim: async () => undefined,
    },
  };
  new Function("self", "caches", "fetch", source)(self, caches, fetchFn);
  return { listeners, shown, opened, stored, caches };
}

function event(extra: Record<string, unknown>) {
  const waits: Promise<unknown>[] = [];
  const responds: unknown[] = [];
  return {
    ...extra,
    waits,
    responds,
    waitUntil: (p: Promise<unknown>) => waits.push(p),
    respondWith: (r: unknown) => responds.push(r),
  };
}

const pushOf = (data: unknown) =>
  event({ data: data === undefined ? null : { json: () => (typeof data === "string" ? JSON.parse(data) : data) } });

describe("service worker push", () => {
  it.each([
    ["a full payload", { title: "⏰ Pack", body: "Kyoto trip", url: "/trips/1/todos" }, "⏰ Pack", "Kyoto trip", "/trips/1/todos"],
    ["no url", { title: "Hi", body: "there" }, "Hi", "there", "/"],
    ["no payload", undefined, "Wandeloom", "", "/"],
    ["an unparsable payload", "{not json", "Wandeloom", "", "/"],
    ["values of the wrong type", { title: 5, body: null, url: [] }, "Wandeloom", "", "/"],
  ])("shows %s with its fallbacks", async (_, data, title, body, url) => {
    const w = loadWorker();
    const e = pushOf(data);
    w.listeners.push(e);
    await Promise.all(e.waits);
    expect(w.shown).toEqual([{ title, options: { body, icon: "/icon-192.png", badge: "/icon-192.png", data: { url } } }]);
  });

  it("a click focuses an open window of the app and sends it to the link", async () => {
    const win = { url: "http://home:9088/places", focus: vi.fn(async () => win), navigate: vi.fn() };
    const w = loadWorker([win]);
    const e = event({ notification: { close: vi.fn(), data: { url: "/trips/1" } } });
    w.listeners.notificationclick(e);
    await Promise.all(e.waits);
    expect(win.focus).toHaveBeenCalled();
    expect(win.navigate).toHaveBeenCalledWith("/trips/1");
    expect(w.opened).toEqual([]);
  });

  const win = (url: string, focused = false) => ({ url, focused });
  it.each([
    // windows open, the message's url, which window is focused, where it is sent (null: nowhere), what opens
    ["a reminder: the focused window of the app goes to the to-dos", [win("http://home:9088/places"), win("http://home:9088/", true)], "/trips/7/todos", 1, "/trips/7/todos", []],
    ["a window already on the page is only focused", [win("http://home:9088/places", true), win("http://home:9088/trips/7/todos")], "/trips/7/todos", 1, null, []],
    ["another origin's window is never used", [win("http://elsewhere/trips/7/todos", true)], "/trips/7/todos", null, null, ["/trips/7/todos"]],
    ["an absolute link elsewhere opens the app instead", [], "https://evil.example/x", null, null, ["/"]],
    ["a link with a query keeps it", [], "/trips/7/todos?todo=3", null, null, ["/trips/7/todos?todo=3"]],
  ] as const)("click routing: %s", async (_, wins, url, focusedIndex, sentTo, opened) => {
    const list = wins.map((w) => {
      const x = { url: w.url, focused: w.focused, focus: vi.fn(), navigate: vi.fn() };
      x.focus.mockImplementation(async () => x);
      return x;
    });
    const w = loadWorker(list as unknown as Win[]);
    const e = event({ notification: { close: vi.fn(), data: { url } } });
    w.listeners.notificationclick(e);
    await Promise.all(e.waits);
    list.forEach((x, i) => expect(x.focus).toHaveBeenCalledTimes(i === focusedIndex ? 1 : 0));
    const navigated = list.flatMap((x) => x.navigate.mock.calls.map((c) => c[0]));
    expect(navigated).toEqual(sentTo === null ? [] : [sentTo]);
    expect(w.opened).toEqual(opened);
  });

  it("a click opens a new window when none of the app is open", async () => {
    const w = loadWorker([{ url: "http://elsewhere/", focus: vi.fn(), navigate: vi.fn() }]);
    const e = event({ notification: { close: vi.fn(), data: { url: "/trips/2" } } });
    w.listeners.notificationclick(e);
    await Promise.all(e.waits);
    expect(w.opened).toEqual(["/trips/2"]);
  });
});

describe("service worker fetch", () => {
  const req = (url: string, method = "GET", mode = "cors", destination = "") => event({ request: { url, method, mode, destination } });
  it.each([
    ["an API call", req("http://home:9088/api/trips")],
    ["an API-like path", req("http://home:9088/apix")],
    ["a POST", req("http://home:9088/", "POST", "navigate")],
    ["another origin", req("https://tile.openstreetmap.org/1/1/1.png", "GET", "no-cors", "image")],
    ["a manifest fetch", req("http://home:9088/manifest.webmanifest", "GET", "cors", "manifest")],
  ])("leaves %s to the network untouched", (_, e) => {
    loadWorker().listeners.fetch(e);
    expect(e.responds).toEqual([]);
  });

  it.each([
    ["a page navigation", req("http://home:9088/trips/1", "GET", "navigate", "document")],
    ["a script", req("http://home:9088/assets/index-1.js", "GET", "cors", "script")],
    ["a font", req("http://home:9088/assets/a.woff2", "GET", "cors", "font")],
  ])("answers %s itself", async (_, e) => {
    loadWorker([], () => new Response("ok")).listeners.fetch(e);
    expect(e.responds).toHaveLength(1);
    expect(await (e.responds[0] as Promise<Response>).then((r) => r.text())).toBe("ok");
  });

  const answer = async (e: { responds: unknown[] }) => (await (e.responds[0] as Promise<Response>)).text();

  it("installs the shell, drops old caches on activation and serves the shell to offline navigations", async () => {
    let online = true;
    const w = loadWorker([], (url) => {
      if (!online) throw new TypeError("offline");
      return new Response(url.endsWith("/") ? "shell" : `page ${url}`);
    });
    await w.caches.open("wandeloom-shell-v0");
    const install = event({});
    w.listeners.install(install);
    await Promise.all(install.waits);
    const activate = event({});
    w.listeners.activate(activate);
    await Promise.all(activate.waits);
    expect([...w.stored.keys()]).toEqual(["wandeloom-shell-v1"]);

    const live = req("http://home:9088/trips/1", "GET", "navigate", "document");
    w.listeners.fetch(live);
    expect(await answer(live)).toBe("page http://home:9088/trips/1");
    online = false;
    const offline = req("http://home:9088/trips/1", "GET", "navigate", "document");
    w.listeners.fetch(offline);
    expect(await answer(offline)).toBe("shell");
  });

  it("serves a cached script at once and refreshes it in the background", async () => {
    let version = 1;
    const w = loadWorker([], () => new Response(`v${version}`));
    const first = req("http://home:9088/assets/a.js", "GET", "cors", "script");
    w.listeners.fetch(first);
    expect(await answer(first)).toBe("v1");
    version = 2;
    const second = req("http://home:9088/assets/a.js", "GET", "cors", "script");
    w.listeners.fetch(second);
    expect(await answer(second)).toBe("v1");
    await Promise.all(second.waits);
    const third = req("http://home:9088/assets/a.js", "GET", "cors", "script");
    w.listeners.fetch(third);
    expect(await answer(third)).toBe("v2");
  });
});

describe("service worker offline rules", () => {
  const req = (url: string, mode = "navigate", destination = "document") => event({ request: { url, method: "GET", mode, destination } });
  const html = (body: string) => new Response(body, { headers: { "Content-Type": "text/html; charset=utf-8" } });

  it("keeps the shell and the scripts and styles it names at install", async () => {
    const w = loadWorker([], (url) =>
      url.endsWith("/") ? html('<script type="module" src="/assets/index-a1.js"></script><link rel="stylesheet" href="/assets/index-b2.css"><link rel="icon" href="/favicon.ico">') : new Response(`asset ${url}`),
    );
    const install = event({});
    w.listeners.install(install);
    await Promise.all(install.waits);
    expect([...w.stored.get("wandeloom-shell-v1")!.keys()].sort()).toEqual(["http://home:9088/", "http://home:9088/assets/index-a1.js", "http://home:9088/assets/index-b2.css"]);
  });

  it("keeps the newest page shell from a navigation, but never another kind of answer as the shell", async () => {
    let online = true;
    let answer = () => html("shell v2");
    const w = loadWorker([], () => {
      if (!online) throw new TypeError("offline");
      return answer();
    });
    const live = req("http://home:9088/trips/7");
    w.listeners.fetch(live);
    await (live.responds[0] as Promise<Response>);
    await Promise.all(live.waits);
    answer = () => new Response("#!/bin/sh", { headers: { "Content-Type": "text/x-shellscript" } });
    const script = req("http://home:9088/install.sh");
    w.listeners.fetch(script);
    await (script.responds[0] as Promise<Response>);
    await Promise.all(script.waits);
    online = false;
    const offline = req("http://home:9088/groups");
    w.listeners.fetch(offline);
    expect(await (await (offline.responds[0] as Promise<Response>)).text()).toBe("shell v2");
  });

  it("keeps no answer of the API, whoever asks", async () => {
    const w = loadWorker([], () => new Response('{"data":[]}'));
    for (const path of ["/api/trips", "/api/trips/1/places", "/api/devices"]) {
      const e = event({ request: { url: `http://home:9088${path}`, method: "GET", mode: "cors", destination: "", headers: { Authorization: "Bearer x" } } });
      w.listeners.fetch(e);
      expect(e.responds).toEqual([]);
    }
    expect(w.stored.size).toBe(0);
  });
});
