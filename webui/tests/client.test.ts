import { afterEach, describe, expect, it, vi } from "vitest";
import { ApiClient, ApiError, NETWORK_ERROR, query } from "../src/api/client";
import { idempotencyKeyFor, pairDevice } from "../src/api/pair";
import { ServerBook, type KeyValueStore } from "../src/api/servers";

interface Call {
  url: string;
  init: RequestInit;
}

function fakeFetch(answers: (Response | Error)[]) {
  const calls: Call[] = [];
  const impl = (async (url: string, init: RequestInit) => {
    calls.push({ url, init });
    const next = answers.shift();
    if (!next) throw new Error("no more answers");
    if (next instanceof Error) throw next;
    return next;
  }) as unknown as typeof fetch;
  return { calls, impl };
}

const json = (status: number, body: unknown) =>
  new Response(JSON.stringify(body), { status, headers: { "Content-Type": "application/json" } });

function memoryStore(): KeyValueStore & { data: Map<string, string> } {
  const data = new Map<string, string>();
  return {
    data,
    getItem: (k) => data.get(k) ?? null,
    setItem: (k, v) => void data.set(k, v),
    removeItem: (k) => void data.delete(k),
  };
}

describe("ApiClient", () => {
  it("sends the device token and a JSON body to the server's address", async () => {
    const f = fakeFetch([json(201, { id: "t1" })]);
    const c = new ApiClient({ base_url: "http://h:1/", token: "tok" }, f.impl);
    expect(await c.post("/api/trips", { title: "x" })).toEqual({ id: "t1" });
    expect(f.calls[0].url).toBe("http://h:1/api/trips");
    expect(f.calls[0].init.method).toBe("POST");
    expect(f.calls[0].init.headers).toMatchObject({ Authorization: "Bearer tok", "Content-Type": "application/json" });
    expect(f.calls[0].init.body).toBe('{"title":"x"}');
  });

  it("sends no Authorization header without a token and no body on GET", async () => {
    const f = fakeFetch([json(200, {})]);
    await new ApiClient({ base_url: "http://h", token: "" }, f.impl).get("/health");
    expect(f.calls[0].init.headers).not.toHaveProperty("Authorization");
    expect(f.calls[0].init.body).toBeUndefined();
  });

  it.each([
    ["a coded refusal keeps its body", json(409, { error: "the new dates remove days", code: "STOPS_OUTSIDE_TRIP", days: 3 }), 409, "STOPS_OUTSIDE_TRIP", "the new dates remove days"],
    ["a plain API error", json(404, { error: "trip not found", code: "HTTP_404" }), 404, "HTTP_404", "trip not found"],
    ["a body that is not JSON", new Response("bad gateway", { status: 502 }), 502, "HTTP_502", "bad gateway"],
  ])("%s", async (_, answer, status, code, message) => {
    const c = new ApiClient({ base_url: "http://h", token: "t" }, fakeFetch([answer]).impl);
    const err = await c.put("/api/x", {}).catch((e: ApiError) => e);
    expect(err).toBeInstanceOf(ApiError);
    expect(err).toMatchObject({ status, code, message });
    if (code === "STOPS_OUTSIDE_TRIP") expect((err as ApiError).body.days).toBe(3);
  });

  it("reports an unreachable server as a network error, not as a crash", async () => {
    const c = new ApiClient({ base_url: "http://h", token: "t" }, fakeFetch([new TypeError("Failed to fetch")]).impl);
    await expect(c.get("/api/trips")).rejects.toMatchObject({ status: NETWORK_ERROR, code: "NETWORK" });
  });

  it("answers undefined for 204", async () => {
    const c = new ApiClient({ base_url: "http://h", token: "t" }, fakeFetch([new Response(null, { status: 204 })]).impl);
    expect(await c.del("/api/trips/1")).toBeUndefined();
  });

  it("builds query strings from the non-empty values only", () => {
    expect(query({ q: "50%", category: "", page: 2, city: undefined })).toBe("?q=50%25&page=2");
    expect(query({ q: "" })).toBe("");
  });
});

describe("pairDevice", () => {
  const offer = { v: 2 as const, name: "Home", base_url: "http://h:9", code: "C0DE", expires_at: "2030-01-01T00:00:00Z" };
  const paired = { device_token: "dev-token", user: { id: "u1", name: "", role: "admin" }, backend: { name: "Home server" } };

  it("retries with the same idempotency key until it succeeds, then forgets the key", async () => {
    const store = memoryStore();
    const book = new ServerBook(store);
    const f = fakeFetch([new TypeError("offline"), json(201, paired)]);
    await expect(pairDevice(offer, "Phone", store, book, f.impl)).rejects.toMatchObject({ status: NETWORK_ERROR });
    const entry = await pairDevice(offer, "Phone", store, book, f.impl);

    const bodies = f.calls.map((c) => JSON.parse(String(c.init.body)));
    expect(f.calls[1].url).toBe("http://h:9/api/pair");
    expect(bodies[0].idempotency_key).toMatch(/^[0-9a-f]{64}$/);
    expect(bodies[1]).toEqual(bodies[0]);
    expect(bodies[0]).toMatchObject({ code: "C0DE", device_name: "Phone" });
    expect(entry).toMatchObject({ base_url: "http://h:9", name: "Home server", token: "dev-token" });
    expect(book.current()?.id).toBe(entry.id);
    expect(idempotencyKeyFor(offer, store)).not.toBe(bodies[0].idempotency_key);
  });

  it("keeps several servers and switches between them", async () => {
    const store = memoryStore();
    const book = new ServerBook(store);
    const a = await pairDevice(offer, "", store, book, fakeFetch([json(201, paired)]).impl);
    const b = await pairDevice({ ...offer, base_url: "http://other" }, "", store, book, fakeFetch([json(201, { ...paired, device_token: "t2" })]).impl);
    expect(book.list().map((s) => s.token)).toEqual(["dev-token", "t2"]);
    expect(book.current()?.id).toBe(b.id);
    book.select(a.id);
    expect(book.current()?.token).toBe("dev-token");
    book.remove(a.id);
    expect(book.current()?.id).toBe(b.id);
  });

  afterEach(() => vi.unstubAllGlobals());

  it("pairs on a plain-http LAN page, where crypto.randomUUID does not exist", async () => {
    const real = globalThis.crypto;
    vi.stubGlobal("crypto", { getRandomValues: (b: Uint8Array<ArrayBuffer>) => real.getRandomValues(b) });
    const store = memoryStore();
    const entry = await pairDevice(offer, "", store, new ServerBook(store), fakeFetch([json(201, paired)]).impl);
    expect(entry.id).toMatch(/^[0-9a-f]{32}$/);
  });

  it("replaces the entry when the same server and user pair again", async () => {
    const store = memoryStore();
    const book = new ServerBook(store);
    await pairDevice(offer, "", store, book, fakeFetch([json(201, paired)]).impl);
    await pairDevice({ ...offer, code: "other" }, "", store, book, fakeFetch([json(201, { ...paired, device_token: "new" })]).impl);
    expect(book.list().map((s) => s.token)).toEqual(["new"]);
  });
});
