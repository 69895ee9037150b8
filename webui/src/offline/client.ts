// The API client of a paired server that keeps working without a connection.
//
// Reads of the recently opened trips (and the trip list, the groups and the place library) are
// kept on this device; when the server cannot be reached they are answered from there, and the
// client says so (offline, last synced at …). The edits a traveller makes on the way (moving
// and reordering stops, notes, visited marks, to-do ticks, new places and stops) go into a queue
// when the server cannot be reached, or while earlier edits still wait, and are sent in order
// when it answers again (replay.ts). Every answer shows the queued edits as already made
// (overlay.ts). Every other request goes to the server as before.
import { ApiClient, ApiError, NETWORK_ERROR, type Fetch } from "../api/client";
import type { ServerEntry } from "../api/servers";
import { overlayPlaces, overlayStops, overlayTodos } from "./overlay";
import { isTempId, replay, TEMP_PREFIX, type ReplayResult } from "./replay";
import { OfflineStore, type EditKind, type EditLabel, type QueuedEdit } from "./store";

export interface OfflineStatus {
  /** The server did not answer the last request; what shows comes from this device. */
  offline: boolean;
  /** When the oldest answer shown from this device was fetched (ms since the epoch). */
  syncedAt: number | null;
  /** Edits waiting to be sent, oldest first. */
  waiting: QueuedEdit[];
  /** Edits the server refused, for the person to read and dismiss. */
  refused: QueuedEdit[];
  replaying: boolean;
}

interface ReadRule {
  tripId: string | null;
  kind: "stops" | "todos" | "places" | "plain";
}

const TRIP_READ = /^\/api\/trips\/([^/?]+)(?:\/(places|slots|timeline|todos|members))?(?:\?.*)?$/;
const OTHER_READ = /^\/api\/(trips|groups|places)(?:\?.*)?$/;

export function readRule(path: string): ReadRule | null {
  const m = TRIP_READ.exec(path);
  if (m && m[1] !== "import") return { tripId: decodeURIComponent(m[1]), kind: m[2] === "places" ? "stops" : m[2] === "todos" ? "todos" : "plain" };
  const o = OTHER_READ.exec(path);
  if (o) return { tripId: null, kind: o[1] === "places" ? "places" : "plain" };
  return null;
}

interface WriteRule {
  kind: EditKind;
  tripId: string | null;
  /** The stop or to-do the edit is about. */
  subject?: string;
}

export function writeRule(method: string, path: string): WriteRule | null {
  let m: RegExpExecArray | null;
  if (method === "PUT" && (m = /^\/api\/trips\/([^/]+)\/places\/reorder$/.exec(path))) return { kind: "reorder", tripId: m[1] };
  if (method === "PUT" && (m = /^\/api\/trips\/([^/]+)\/places\/([^/]+)$/.exec(path))) return { kind: "stop", tripId: m[1], subject: m[2] };
  if (method === "POST" && (m = /^\/api\/trips\/([^/]+)\/todos\/([^/]+)\/check$/.exec(path))) return { kind: "todoCheck", tripId: m[1], subject: m[2] };
  if (method === "POST" && (m = /^\/api\/trips\/([^/]+)\/places$/.exec(path))) return { kind: "stopAdd", tripId: m[1] };
  if (method === "POST" && path === "/api/places") return { kind: "placeCreate", tripId: null };
  return null;
}

function tempId(): string {
  const b = new Uint8Array(12);
  crypto.getRandomValues(b);
  return TEMP_PREFIX + Array.from(b, (x) => x.toString(16).padStart(2, "0")).join("");
}

const isNetwork = (e: unknown) => e instanceof ApiError && e.status === NETWORK_ERROR;

type Row = Record<string, unknown> & { id: string };

export interface OfflineHooks {
  /** The server no longer accepts this device's token (revoked, user deactivated). */
  onUnauthorized?: (entry: ServerEntry) => void;
  /** Queued edits reached the server: what shows may be refreshed from it. */
  onSynced?: (result: ReplayResult) => void;
}

const RETRY_MS = [2000, 5000, 10000, 30000, 60000];

export class OfflineClient extends ApiClient {
  private static live = new Map<string, OfflineClient>();

  /** One client per paired entry and token, so that one replay runs at a time. */
  static for(entry: ServerEntry, hooks: OfflineHooks = {}): OfflineClient {
    const key = `${entry.id} ${entry.token}`;
    let c = OfflineClient.live.get(key);
    if (!c) {
      c = new OfflineClient(entry);
      OfflineClient.live.set(key, c);
    }
    c.hooks = hooks;
    return c;
  }

  /** Closes the entry's client and deletes everything kept for it on this device. */
  static async forget(entryId: string): Promise<void> {
    for (const [key, c] of OfflineClient.live) {
      if (c.entry.id !== entryId) continue;
      OfflineClient.live.delete(key);
      await c.close();
    }
    await OfflineStore.destroy(entryId).catch(() => undefined);
  }

  hooks: OfflineHooks = {};
  status: OfflineStatus = { offline: false, syncedAt: null, waiting: [], refused: [], replaying: false };
  private readonly store: Promise<OfflineStore | null>;
  /** The queue has been read into the status once. */
  private readonly loaded: Promise<void>;
  private listeners = new Set<(s: OfflineStatus) => void>();
  private again = false;
  private retry = 0;
  private timer: ReturnType<typeof setTimeout> | undefined;
  private closed = false;
  private readonly onOnline = () => this.kick();

  constructor(
    readonly entry: ServerEntry,
    fetchImpl?: Fetch,
    factory: IDBFactory | null = typeof indexedDB === "undefined" ? null : indexedDB,
  ) {
    super(entry, fetchImpl);
    this.store = factory ? OfflineStore.open(entry.id, factory).catch(() => null) : Promise.resolve(null);
    if (typeof addEventListener === "function") addEventListener("online", this.onOnline);
    this.loaded = this.refresh().then(() => {
      if (this.status.waiting.length) this.kick();
    });
  }

  async close() {
    this.closed = true;
    clearTimeout(this.timer);
    if (typeof removeEventListener === "function") removeEventListener("online", this.onOnline);
    (await this.store)?.close();
  }

  subscribe(fn: (s: OfflineStatus) => void): () => void {
    this.listeners.add(fn);
    fn(this.status);
    return () => this.listeners.delete(fn);
  }

  private set(change: Partial<OfflineStatus>) {
    this.status = { ...this.status, ...change };
    for (const fn of this.listeners) fn(this.status);
  }

  /** Reads the queue again into the status. */
  async refresh() {
    const store = await this.store;
    if (!store) return;
    const all = await store.queue();
    this.set({ waiting: all.filter((e) => e.state !== "refused"), refused: all.filter((e) => e.state === "refused") });
  }

  /** The person has read a refusal: it leaves the queue. */
  async dismiss(seq: number) {
    await (await this.store)?.removeEdit(seq);
    await this.refresh();
  }

  private raw<T>(method: string, path: string, body?: unknown): Promise<T> {
    return super.request<T>(method, path, body).then(
      (r) => {
        if (this.status.offline) this.set({ offline: false, syncedAt: null });
        return r;
      },
      (e) => {
        if (e instanceof ApiError && e.status === 401) this.hooks.onUnauthorized?.(this.entry);
        if (isNetwork(e) && !this.status.offline) this.set({ offline: true });
        throw e;
      },
    );
  }

  override async request<T>(method: string, path: string, body?: unknown): Promise<T> {
    if (method === "GET") return this.read<T>(path);
    const rule = writeRule(method, path);
    const store = rule ? await this.store : null;
    if (!rule || !store) return this.raw<T>(method, path, body);
    await this.loaded;
    if (!this.status.waiting.length && !this.status.offline) {
      try {
        return await this.raw<T>(method, path, body);
      } catch (e) {
        if (!isNetwork(e)) throw e;
        // The request may have reached the server before the connection broke.
        return (await this.enqueue(store, rule, method, path, body, "sending")) as T;
      }
    }
    return (await this.enqueue(store, rule, method, path, body, "pending")) as T;
  }

  private async read<T>(path: string): Promise<T> {
    const rule = readRule(path);
    const store = rule ? await this.store : null;
    if (!rule || !store) return this.raw<T>("GET", path);
    let body: unknown;
    try {
      body = await this.raw<unknown>("GET", path);
      void store.putAnswer(path, rule.tripId, body).catch(() => undefined);
      if (this.status.waiting.length && !this.status.replaying) this.kick();
    } catch (e) {
      if (!isNetwork(e)) throw e;
      const kept = await store.getAnswer(path);
      if (!kept) throw e;
      body = kept.body;
      const since = this.status.syncedAt === null ? kept.syncedAt : Math.min(this.status.syncedAt, kept.syncedAt);
      this.set({ offline: true, syncedAt: since });
      this.schedule();
    }
    await this.loaded;
    return this.overlay(rule, path, body, this.status.waiting) as T;
  }

  private overlay(rule: ReadRule, path: string, body: unknown, edits: QueuedEdit[]): unknown {
    if (!edits.length || !body || typeof body !== "object") return body;
    const b = body as { data?: Row[] };
    if (rule.kind === "stops" && rule.tripId && Array.isArray(b.data)) return { ...b, data: overlayStops(b.data, rule.tripId, edits) };
    if (rule.kind === "todos" && rule.tripId && Array.isArray(b.data)) return { ...b, data: overlayTodos(b.data, rule.tripId, edits, this.entry.user) };
    if (rule.kind === "places" && Array.isArray(b.data)) return overlayPlaces(b as { data: Row[] }, new URLSearchParams(path.split("?")[1] ?? ""), edits);
    return body;
  }

  /** The stop rows this device shows for a trip (kept answer with the queue applied). */
  private async shownStops(store: OfflineStore, tripId: string): Promise<Row[]> {
    const kept = (await store.getAnswer(`/api/trips/${tripId}/places`))?.body as { data?: Row[] } | undefined;
    const edits = (await store.queue()).filter((e) => e.state !== "refused");
    return overlayStops(kept?.data ?? [], tripId, edits);
  }

  private async findPlace(store: OfflineStore, placeId: string): Promise<Row | undefined> {
    for (const e of await store.queue()) if (e.kind === "placeCreate" && e.preview?.id === placeId) return e.preview as Row;
    for (const a of await store.answersOf(null)) {
      const hit = (a.body as { data?: Row[] } | null)?.data?.find?.((p) => p.id === placeId && "lat" in p);
      if (hit) return hit;
    }
    return undefined;
  }

  private async enqueue(store: OfflineStore, rule: WriteRule, method: string, path: string, rawBody: unknown, state: "pending" | "sending"): Promise<unknown> {
    const body = (rawBody && typeof rawBody === "object" ? rawBody : {}) as Record<string, unknown>;
    const edit: QueuedEdit = { tripId: rule.tripId, kind: rule.kind, method: method as "PUT" | "POST", path, body, createdAt: Date.now(), state, label: { what: "move", name: "" } };
    let answer: unknown = {};
    const rows = rule.tripId ? await this.shownStops(store, rule.tripId) : [];
    const nameOf = (r: Row | undefined) => String(r?.place_name ?? "");
    if (rule.kind === "stop") {
      const row = rows.find((r) => r.id === rule.subject);
      const what: EditLabel["what"] =
        "personal_notes" in body ? "notes" : "visited_at" in body ? (body.visited_at ? "visited" : "unvisited") : "move";
      edit.label = { what, name: nameOf(row), day: typeof body.day_number === "number" ? body.day_number : undefined };
      answer = row ? overlayStops([row], rule.tripId!, [{ ...edit, state: "pending" }])[0] : {};
    } else if (rule.kind === "reorder") {
      const items = (Array.isArray(body.items) ? body.items : []) as { place_id: string; day_number: number }[];
      const places = new Set(items.map((i) => i.place_id));
      const touched = rows.filter((r) => places.has(String(r.place_id)));
      edit.needsStops = touched.map((r) => r.id).filter((id) => !isTempId(id));
      edit.label = { what: "reorder", name: touched.map(nameOf).join(", "), day: items[0]?.day_number };
      answer = { message: "reordered" };
    } else if (rule.kind === "todoCheck") {
      const kept = (await store.getAnswer(`/api/trips/${rule.tripId}/todos`))?.body as { data?: Row[] } | undefined;
      const todo = kept?.data?.find((t) => t.id === rule.subject);
      edit.label = { what: body.done ? "todoDone" : "todoUndone", name: String(todo?.title ?? "") };
      answer = todo ? overlayTodos([todo as never], rule.tripId!, [{ ...edit, state: "pending" }], this.entry.user)[0] : {};
    } else if (rule.kind === "placeCreate") {
      edit.tempId = tempId();
      edit.preview = { status: "active", category: "", country: "", city: "", address: "", notes: "", google_maps_url: "", ...body, id: edit.tempId };
      edit.label = { what: "newPlace", name: String(body.name ?? "") };
      answer = edit.preview;
    } else if (rule.kind === "stopAdd") {
      const placeId = String(body.place_id ?? "");
      const place = await this.findPlace(store, placeId);
      edit.tempId = tempId();
      edit.knownStops = rows.filter((r) => r.place_id === placeId).map((r) => r.id);
      const slotId = typeof body.slot_id === "string" && body.slot_id ? body.slot_id : null;
      const sibling = slotId ? rows.find((r) => r.slot_id === slotId) : undefined;
      edit.preview = {
        id: edit.tempId,
        trip_id: rule.tripId,
        place_id: placeId,
        slot_id: slotId,
        is_backup: !!body.is_backup,
        day_number: sibling?.day_number ?? (typeof body.day_number === "number" ? body.day_number : 1),
        order: typeof body.order === "number" ? body.order : 0,
        personal_notes: String(body.personal_notes ?? ""),
        visited_at: null,
        place_name: String(place?.name ?? ""),
        category: String(place?.category ?? ""),
        lat: Number(place?.lat ?? 0),
        lng: Number(place?.lng ?? 0),
        place_status: "active",
        slot_type: sibling?.slot_type ?? null,
        slot_start_time: sibling?.slot_start_time ?? null,
        slot_end_time: sibling?.slot_end_time ?? null,
        slot_order: sibling?.slot_order ?? null,
        container_id: "",
        container_kind: slotId ? "block" : "unscheduled",
      };
      edit.label = { what: "addStop", name: String(place?.name ?? ""), day: edit.preview.day_number as number };
      answer = edit.preview;
    }
    await store.enqueue(edit);
    await this.refresh();
    this.kick();
    return answer;
  }

  /** Starts a replay pass now, or right after the one running. */
  kick() {
    if (this.closed) return;
    clearTimeout(this.timer);
    this.timer = undefined;
    if (this.status.replaying) {
      this.again = true;
      return;
    }
    void this.pass();
  }

  /** Tries again later, sooner at first, while the page is visible. */
  private schedule() {
    if (this.closed || this.timer !== undefined || !this.status.waiting.length) return;
    const ms = RETRY_MS[Math.min(this.retry++, RETRY_MS.length - 1)];
    this.timer = setTimeout(() => {
      this.timer = undefined;
      if (typeof document !== "undefined" && document.visibilityState === "hidden") return;
      this.kick();
    }, ms);
  }

  private async pass() {
    const store = await this.store;
    if (!store) return;
    this.set({ replaying: true });
    let result: ReplayResult;
    try {
      result = await replay(store, { request: (m, p, b) => this.raw(m, p, b) }, () => void this.refresh());
    } finally {
      await this.refresh();
      this.set({ replaying: false });
    }
    if (result.stopped) {
      if (result.stopped.status !== 401) {
        this.timer = undefined;
        this.schedule();
      }
    } else this.retry = 0;
    if (result.applied || result.refused) this.hooks.onSynced?.(result);
    if (this.again) {
      this.again = false;
      this.kick();
    }
  }
}
