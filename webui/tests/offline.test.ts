import { IDBFactory } from "fake-indexeddb";
import { beforeEach, describe, expect, it } from "vitest";
import { ApiError, NETWORK_ERROR } from "../src/api/client";
import type { ServerEntry } from "../src/api/servers";
import { OfflineClient } from "../src/offline/client";
import { DEPENDS_ON_REFUSED, replay, STOP_GONE, type Transport } from "../src/offline/replay";
import { OfflineStore, RECENT_TRIPS, type QueuedEdit } from "../src/offline/store";

// A small stand-in of the server's trip-places, to-do and place endpoints, with switches to
// drop the connection before a request arrives, or after it was applied but before its answer.
interface Stop {
  id: string;
  place_id: string;
  day_number: number;
  order: number;
  personal_notes: string;
  visited_at: string | null;
  slot_id: string | null;
  place_name: string;
}

class FakeServer implements Transport {
  stops: Stop[] = [];
  places: { id: string; name: string; lat: number; lng: number; group_id: string }[] = [];
  todos = [{ id: "todo1", title: "Buy ferry tickets", assignees: [{ user_id: "u1", name: "Ann" }] as { user_id: string; name: string; done_at?: string }[] }];
  days = 3;
  log: string[] = [];
  /** Fail the next requests: "down" before reaching the server, "lost" after applying. */
  faults: ("down" | "lost" | null)[] = [];
  private n = 0;

  constructor() {
    for (const [i, name] of ["Temple", "Museum", "Market"].entries()) {
      this.places.push({ id: `p${i}`, name, lat: 25 + i, lng: 121, group_id: "g1" });
      this.stops.push({ id: `s${i}`, place_id: `p${i}`, day_number: 1, order: i, personal_notes: "", visited_at: null, slot_id: null, place_name: name });
    }
  }

  async request<T>(method: string, path: string, body: any = {}): Promise<T> {
    const fault = this.faults.shift() ?? null;
    if (fault === "down") throw new ApiError(NETWORK_ERROR, "NETWORK", "Failed to fetch");
    const answer = this.handle(method, path, body);
    if (method !== "GET") this.log.push(`${method} ${path}`);
    if (fault === "lost") throw new ApiError(NETWORK_ERROR, "NETWORK", "connection reset");
    return answer as T;
  }

  private handle(method: string, path: string, body: any): unknown {
    let m: RegExpExecArray | null;
    const refuse = (status: number, message: string) => {
      throw new ApiError(status, `HTTP_${status}`, message);
    };
    if (method === "GET" && /^\/api\/trips\/t1\/places$/.test(path)) return { data: structuredClone(this.stops) };
    if (method === "GET" && path === "/api/trips/t1") return { id: "t1", title: "Taipei" };
    if (method === "GET" && path === "/api/trips/t1/todos") return { data: structuredClone(this.todos) };
    if (method === "GET" && path.startsWith("/api/places")) return { data: structuredClone(this.places), total: this.places.length };
    if (method === "PUT" && path === "/api/trips/t1/places/reorder") {
      for (const item of body.items) {
        if (item.day_number > this.days) refuse(400, "day is outside the trip's dates");
        for (const s of this.stops.filter((s) => s.place_id === item.place_id)) Object.assign(s, { day_number: item.day_number, order: item.order });
      }
      return { message: "reordered" };
    }
    if (method === "PUT" && (m = /^\/api\/trips\/t1\/places\/([^/]+)$/.exec(path))) {
      const s = this.stops.find((s) => s.id === m![1]);
      if (!s) refuse(404, "trip place not found");
      if (typeof body.day_number === "number" && body.day_number > this.days) refuse(400, "day is outside the trip's dates");
      for (const k of ["day_number", "order", "personal_notes", "visited_at"] as const) if (k in body) (s as any)[k] = body[k];
      return s;
    }
    if (method === "POST" && path === "/api/trips/t1/places") {
      const place = this.places.find((p) => p.id === body.place_id);
      if (!place) refuse(404, "place not found");
      const s: Stop = { id: `s${++this.n + 100}`, place_id: body.place_id, day_number: body.day_number ?? 1, order: body.order ?? 0, personal_notes: "", visited_at: null, slot_id: null, place_name: place!.name };
      this.stops.push(s);
      return s;
    }
    if (method === "POST" && path === "/api/places") {
      if (!body.name) refuse(400, "name is required");
      const p = { id: `p${++this.n + 100}`, name: body.name, lat: body.lat, lng: body.lng, group_id: body.group_id };
      this.places.push(p);
      return p;
    }
    if (method === "POST" && (m = /^\/api\/trips\/t1\/todos\/([^/]+)\/check$/.exec(path))) {
      const todo = this.todos.find((t) => t.id === m![1]);
      if (!todo) refuse(404, "todo not found");
      const a = todo!.assignees.find((a) => a.user_id === "u1")!;
      if (body.done) a.done_at = "2026-05-01T10:00:00Z";
      else delete a.done_at;
      return todo;
    }
    return refuse(404, `no route ${method} ${path}`);
  }
}

let factory: IDBFactory;
beforeEach(() => {
  factory = new IDBFactory();
});

const edit = (e: Partial<QueuedEdit> & Pick<QueuedEdit, "kind" | "method" | "path">): QueuedEdit => ({
  tripId: "t1",
  body: {},
  label: { what: "move", name: "" },
  createdAt: Date.now(),
  state: "pending",
  ...e,
});

describe("offline queue replay", () => {
  it("sends the edits in the order they were made, and a failure that may pass stops the pass there", async () => {
    const server = new FakeServer();
    const store = await OfflineStore.open("a", factory);
    await store.enqueue(edit({ kind: "stop", method: "PUT", path: "/api/trips/t1/places/s0", body: { personal_notes: "first" } }));
    await store.enqueue(edit({ kind: "stop", method: "PUT", path: "/api/trips/t1/places/s1", body: { day_number: 2, order: 0 } }));
    await store.enqueue(edit({ kind: "stop", method: "PUT", path: "/api/trips/t1/places/s0", body: { personal_notes: "second" } }));

    server.faults = [null, "down"];
    const first = await replay(store, server);
    expect(first).toMatchObject({ applied: 1, refused: 0 });
    expect(first.stopped?.status).toBe(NETWORK_ERROR);
    expect(server.log).toEqual(["PUT /api/trips/t1/places/s0"]);
    expect((await store.queue()).map((e) => e.path)).toEqual(["/api/trips/t1/places/s1", "/api/trips/t1/places/s0"]);

    const second = await replay(store, server);
    expect(second).toEqual({ applied: 2, refused: 0, stopped: null });
    expect(server.log).toEqual(["PUT /api/trips/t1/places/s0", "PUT /api/trips/t1/places/s1", "PUT /api/trips/t1/places/s0"]);
    expect(server.stops.find((s) => s.id === "s0")!.personal_notes).toBe("second");
    expect(server.stops.find((s) => s.id === "s1")!.day_number).toBe(2);
    expect(await store.queue()).toEqual([]);
  });

  it.each([
    ["a move of a stop deleted meanwhile", edit({ kind: "stop", method: "PUT", path: "/api/trips/t1/places/s2", body: { day_number: 2 } }), (s: FakeServer) => (s.stops = s.stops.filter((x) => x.id !== "s2")), "trip place not found", "HTTP_404"],
    ["a move onto a day the trip no longer has", edit({ kind: "stop", method: "PUT", path: "/api/trips/t1/places/s0", body: { day_number: 3 } }), (s: FakeServer) => (s.days = 2), "day is outside the trip's dates", "HTTP_400"],
    ["a reorder naming a stop deleted meanwhile", edit({ kind: "reorder", method: "PUT", path: "/api/trips/t1/places/reorder", body: { items: [{ place_id: "p2", day_number: 1, order: 0 }] }, needsStops: ["s2"] }), (s: FakeServer) => (s.stops = s.stops.filter((x) => x.id !== "s2")), "trip place not found", STOP_GONE],
  ])("keeps %s as refused with the reason, and goes on with the next edit", async (_, refusedEdit, change, message, code) => {
    const server = new FakeServer();
    change(server);
    const store = await OfflineStore.open("a", factory);
    await store.enqueue(refusedEdit);
    await store.enqueue(edit({ kind: "stop", method: "PUT", path: "/api/trips/t1/places/s1", body: { personal_notes: "after" } }));

    expect(await replay(store, server)).toEqual({ applied: 1, refused: 1, stopped: null });
    expect(server.stops.find((s) => s.id === "s1")!.personal_notes).toBe("after");
    const left = await store.queue();
    expect(left).toHaveLength(1);
    expect(left[0]).toMatchObject({ state: "refused", path: refusedEdit.path, refusal: { message, code } });

    // A later pass neither sends it again nor drops it.
    server.log = [];
    expect(await replay(store, server)).toEqual({ applied: 0, refused: 0, stopped: null });
    expect(server.log).toEqual([]);
    expect(await store.queue()).toHaveLength(1);
  });

  it("does not add a stop twice when the answer to the first send was lost", async () => {
    const server = new FakeServer();
    const store = await OfflineStore.open("a", factory);
    await store.enqueue(edit({ kind: "stopAdd", method: "POST", path: "/api/trips/t1/places", body: { place_id: "p0", day_number: 2, order: 0 }, tempId: "offline-aa", knownStops: ["s0"] }));
    await store.enqueue(edit({ kind: "stop", method: "PUT", path: "/api/trips/t1/places/offline-aa", body: { personal_notes: "new stop's note" } }));

    server.faults = ["lost"]; // the POST is applied, its answer never arrives
    const first = await replay(store, server);
    expect(first.applied).toBe(0);
    expect((await store.queue())[0].state).toBe("sending");

    expect(await replay(store, server)).toEqual({ applied: 2, refused: 0, stopped: null });
    const added = server.stops.filter((s) => s.place_id === "p0" && s.id !== "s0");
    expect(added).toHaveLength(1);
    expect(added[0]).toMatchObject({ day_number: 2, personal_notes: "new stop's note" });
    expect(server.log.filter((l) => l.startsWith("POST"))).toHaveLength(1);
    expect(await store.realId("offline-aa")).toBe(added[0].id);
  });

  it("does not create a place twice, and a stop of a place the server refused is refused too", async () => {
    const server = new FakeServer();
    const store = await OfflineStore.open("a", factory);
    await store.enqueue(edit({ kind: "placeCreate", tripId: null, method: "POST", path: "/api/places", body: { name: "Night market", lat: 25.1, lng: 121.5, group_id: "g1" }, tempId: "offline-b1" }));
    await store.enqueue(edit({ kind: "stopAdd", method: "POST", path: "/api/trips/t1/places", body: { place_id: "offline-b1", day_number: 1, order: 3 }, tempId: "offline-b2", knownStops: [] }));
    await store.enqueue(edit({ kind: "placeCreate", tripId: null, method: "POST", path: "/api/places", body: { name: "", lat: 0, lng: 0, group_id: "g1" }, tempId: "offline-c1" }));
    await store.enqueue(edit({ kind: "stopAdd", method: "POST", path: "/api/trips/t1/places", body: { place_id: "offline-c1", day_number: 1, order: 4 }, tempId: "offline-c2", knownStops: [] }));

    server.faults = ["lost"];
    await replay(store, server);
    expect(await replay(store, server)).toEqual({ applied: 2, refused: 2, stopped: null });
    expect(server.places.filter((p) => p.name === "Night market")).toHaveLength(1);
    const market = server.places.find((p) => p.name === "Night market")!;
    expect(server.stops.filter((s) => s.place_id === market.id)).toHaveLength(1);
    const refused = await store.queue();
    expect(refused.map((e) => [e.tempId, e.refusal?.code])).toEqual([
      ["offline-c1", "HTTP_400"],
      ["offline-c2", DEPENDS_ON_REFUSED],
    ]);
  });
});

const entry = (id: string): ServerEntry => ({ id, base_url: "http://home", name: "Home", token: "t", user: { id: "u1", name: "Ann", role: "admin" } });

/** An offline client over the fake server; `online` switches the connection. */
function clientOver(server: FakeServer, id = "e1") {
  const net = { online: true };
  const fetchImpl = async (url: RequestInfo | URL, init?: RequestInit) => {
    if (!net.online) throw new TypeError("Failed to fetch");
    const path = String(url).replace("http://home", "");
    try {
      const body = await server.request(init?.method ?? "GET", path, init?.body ? JSON.parse(String(init.body)) : undefined);
      return new Response(JSON.stringify(body), { status: 200 });
    } catch (e) {
      if (e instanceof ApiError && e.status === NETWORK_ERROR) throw new TypeError("Failed to fetch");
      const err = e as ApiError;
      return new Response(JSON.stringify({ error: err.message, code: err.code }), { status: err.status });
    }
  };
  const client = new OfflineClient(entry(id), fetchImpl as typeof fetch, factory);
  return { client, net };
}

const settled = async (c: OfflineClient) => {
  for (let i = 0; i < 200 && (c.status.replaying || c.status.waiting.length); i++) await new Promise((r) => setTimeout(r, 5));
};

describe("offline client", () => {
  it("reads a kept trip without a connection, shows queued edits at once and sends them when the server answers", async () => {
    const server = new FakeServer();
    const { client, net } = clientOver(server);
    await client.get("/api/trips/t1");
    await client.get("/api/trips/t1/places");
    await client.get("/api/trips/t1/todos");

    net.online = false;
    await client.put("/api/trips/t1/places/reorder", { items: [{ place_id: "p2", day_number: 1, order: 0 }, { place_id: "p0", day_number: 1, order: 1 }, { place_id: "p1", day_number: 1, order: 2 }] });
    await client.put("/api/trips/t1/places/s1", { personal_notes: "open at 9" });
    await client.post("/api/trips/t1/todos/todo1/check", { done: true });
    expect(client.status.offline).toBe(true);
    expect(client.status.waiting.map((e) => [e.label.what, e.label.name])).toEqual([
      ["reorder", "Temple, Museum, Market"],
      ["notes", "Museum"],
      ["todoDone", "Buy ferry tickets"],
    ]);

    const rows = (await client.get<{ data: Stop[] }>("/api/trips/t1/places")).data;
    expect([...rows].sort((a, b) => a.order - b.order).map((r) => r.place_name)).toEqual(["Market", "Temple", "Museum"]);
    expect(rows.find((r) => r.id === "s1")!.personal_notes).toBe("open at 9");
    const todos = (await client.get<{ data: FakeServer["todos"] }>("/api/trips/t1/todos")).data;
    expect(todos[0].assignees[0].done_at).toBeTruthy();
    expect(client.status.syncedAt).toBeGreaterThan(0);
    expect(server.log).toEqual([]);

    net.online = true;
    client.kick();
    await settled(client);
    expect(server.log).toEqual(["PUT /api/trips/t1/places/reorder", "PUT /api/trips/t1/places/s1", "POST /api/trips/t1/todos/todo1/check"]);
    expect(server.stops.map((s) => [s.place_name, s.order])).toEqual([["Temple", 1], ["Museum", 2], ["Market", 0]]);
    expect(server.todos[0].assignees[0].done_at).toBeTruthy();
    await client.get("/api/trips/t1/places");
    expect(client.status).toMatchObject({ offline: false, waiting: [], refused: [] });
    await client.close();
  });

  it("passes a refusal to the page when online, and queues edits behind waiting ones", async () => {
    const server = new FakeServer();
    const { client, net } = clientOver(server);
    await client.get("/api/trips/t1/places");
    await expect(client.put("/api/trips/t1/places/nope", { personal_notes: "x" })).rejects.toMatchObject({ status: 404 });
    net.online = false;
    await client.put("/api/trips/t1/places/s0", { visited_at: "2026-05-01T09:00:00Z" });
    net.online = true;
    // Waits behind the first so that the server sees them in order.
    await client.put("/api/trips/t1/places/s0", { visited_at: null });
    await settled(client);
    expect(server.log).toEqual(["PUT /api/trips/t1/places/s0", "PUT /api/trips/t1/places/s0"]);
    expect(server.stops[0].visited_at).toBeNull();
    await client.close();
  });
});

describe("offline store", () => {
  it(`keeps the last ${RECENT_TRIPS} opened trips, and an older one while its edits wait`, async () => {
    const store = await OfflineStore.open("a", factory);
    await store.enqueue(edit({ tripId: "trip0", kind: "stop", method: "PUT", path: "/api/trips/trip0/places/s", body: {} }));
    for (let i = 0; i < RECENT_TRIPS + 2; i++) {
      await store.putAnswer(`/api/trips/trip${i}`, `trip${i}`, { title: `Trip ${i}` }, 1000 + i);
      await store.putAnswer(`/api/trips/trip${i}/places`, `trip${i}`, { data: [] }, 1000 + i);
    }
    const kept = (await store.recentTrips()).map((t) => t.tripId);
    expect(kept).toHaveLength(RECENT_TRIPS + 1);
    expect(kept).toContain("trip0");
    expect(kept).not.toContain("trip1");
    expect(await store.getAnswer("/api/trips/trip1/places")).toBeUndefined();
    expect(await store.getAnswer("/api/trips/trip0/places")).toBeDefined();
    expect((await store.recentTrips())[0]).toMatchObject({ tripId: `trip${RECENT_TRIPS + 1}`, title: `Trip ${RECENT_TRIPS + 1}` });
  });

  it("keeps each server entry apart and forgets one whole", async () => {
    const a = await OfflineStore.open("server-a", factory);
    const b = await OfflineStore.open("server-b", factory);
    await a.putAnswer("/api/trips/t1", "t1", { title: "A's trip" });
    expect(await b.getAnswer("/api/trips/t1")).toBeUndefined();
    a.close();
    await OfflineStore.destroy("server-a", factory);
    const again = await OfflineStore.open("server-a", factory);
    expect(await again.getAnswer("/api/trips/t1")).toBeUndefined();
  });
});
