// What this device keeps of one server for one person, in IndexedDB: the last answers of the
// recently opened trips (and a few lists), and the edits made without a connection. Each paired
// server entry (server and person) has a database of its own, so nothing read with one
// person's token is ever shown to another, and forgetting a server deletes its database whole.

export const RECENT_TRIPS = 10;
/** Answers that belong to no trip (trip list, place library pages) kept at most. */
export const OTHER_ANSWERS = 30;

export interface StoredAnswer {
  path: string;
  tripId: string | null;
  body: unknown;
  syncedAt: number;
}

export interface RecentTrip {
  tripId: string;
  title: string;
  openedAt: number;
}

export type EditKind = "stop" | "reorder" | "todoCheck" | "placeCreate" | "stopAdd";

/** What the person did, in words the queue page can show. */
export interface EditLabel {
  what: "move" | "reorder" | "notes" | "visited" | "unvisited" | "todoDone" | "todoUndone" | "newPlace" | "addStop";
  name: string;
  /** Target day of a move or new stop, when there is one. */
  day?: number;
}

export interface Refusal {
  status: number;
  code: string;
  message: string;
}

export interface QueuedEdit {
  /** Order of replay; given by the store. */
  seq?: number;
  tripId: string | null;
  kind: EditKind;
  method: "PUT" | "POST";
  path: string;
  body: Record<string, unknown>;
  label: EditLabel;
  createdAt: number;
  /**
   * pending: not sent yet. sending: sent, answer not seen (it may have been applied).
   * refused: the server said no; kept until the person dismisses it.
   */
  state: "pending" | "sending" | "refused";
  /** The temporary id the client gave what this edit creates. */
  tempId?: string;
  /** Stops that must still exist for the edit to mean what it meant. */
  needsStops?: string[];
  /** Stops of the same place that existed already (to recognise a stop this edit added). */
  knownStops?: string[];
  refusal?: Refusal;
  /** What a creation answered in place of the server (the new stop or place, temporary id). */
  preview?: Record<string, unknown>;
}

function done<T>(req: IDBRequest<T>): Promise<T> {
  return new Promise((ok, fail) => {
    req.onsuccess = () => ok(req.result);
    req.onerror = () => fail(req.error);
  });
}

function finished(tx: IDBTransaction): Promise<void> {
  return new Promise((ok, fail) => {
    tx.oncomplete = () => ok();
    tx.onerror = () => fail(tx.error);
    tx.onabort = () => fail(tx.error ?? new Error("transaction aborted"));
  });
}

export function databaseName(entryId: string): string {
  return `wandeloom-offline-${entryId}`;
}

export class OfflineStore {
  private constructor(private readonly db: IDBDatabase) {}

  static async open(entryId: string, factory: IDBFactory = indexedDB): Promise<OfflineStore> {
    const req = factory.open(databaseName(entryId), 1);
    req.onupgradeneeded = () => {
      const db = req.result;
      db.createObjectStore("answers", { keyPath: "path" }).createIndex("tripId", "tripId");
      db.createObjectStore("trips", { keyPath: "tripId" });
      db.createObjectStore("queue", { keyPath: "seq", autoIncrement: true });
      db.createObjectStore("ids", { keyPath: "tempId" });
    };
    return new OfflineStore(await done(req));
  }

  /** Deletes everything kept for that server entry (a forgotten server, a revoked device). */
  static async destroy(entryId: string, factory: IDBFactory = indexedDB): Promise<void> {
    await done(factory.deleteDatabase(databaseName(entryId)) as IDBRequest<unknown>);
  }

  close() {
    this.db.close();
  }

  private async run<T>(stores: string[], mode: IDBTransactionMode, fn: (tx: IDBTransaction) => Promise<T> | T): Promise<T> {
    const tx = this.db.transaction(stores, mode);
    const end = finished(tx);
    const result = await fn(tx);
    await end;
    return result;
  }

  getAnswer(path: string): Promise<StoredAnswer | undefined> {
    return this.run(["answers"], "readonly", (tx) => done(tx.objectStore("answers").get(path)));
  }

  /**
   * Keeps an answer. A trip's answer also marks the trip as opened now; beyond the ten most
   * recent trips the oldest are forgotten, unless edits of theirs still wait to be sent.
   */
  async putAnswer(path: string, tripId: string | null, body: unknown, now = Date.now()): Promise<void> {
    await this.run(["answers", "trips", "queue"], "readwrite", async (tx) => {
      const answers = tx.objectStore("answers");
      answers.put({ path, tripId, body, syncedAt: now } satisfies StoredAnswer);
      if (tripId === null) {
        const others = ((await done(answers.getAll())) as StoredAnswer[]).filter((a) => a.tripId === null && a.path !== path);
        others.sort((a, b) => b.syncedAt - a.syncedAt);
        for (const old of others.slice(OTHER_ANSWERS - 1)) answers.delete(old.path);
        return;
      }
      const trips = tx.objectStore("trips");
      const known = (await done(trips.get(tripId))) as RecentTrip | undefined;
      const title = path === `/api/trips/${tripId}` && body && typeof body === "object" ? String((body as { title?: unknown }).title ?? "") : known?.title ?? "";
      trips.put({ tripId, title, openedAt: now } satisfies RecentTrip);
      const all = ((await done(trips.getAll())) as RecentTrip[]).filter((t) => t.tripId !== tripId);
      all.sort((a, b) => b.openedAt - a.openedAt);
      const waiting = new Set(((await done(tx.objectStore("queue").getAll())) as QueuedEdit[]).map((e) => e.tripId));
      for (const old of all.slice(RECENT_TRIPS - 1)) {
        if (waiting.has(old.tripId)) continue;
        trips.delete(old.tripId);
        const keys = await done(answers.index("tripId").getAllKeys(old.tripId));
        for (const k of keys) answers.delete(k);
      }
    });
  }

  /** The kept answers of one trip, or those of no trip. */
  answersOf(tripId: string | null): Promise<StoredAnswer[]> {
    return this.run(["answers"], "readonly", async (tx) => {
      if (tripId !== null) return (await done(tx.objectStore("answers").index("tripId").getAll(tripId))) as StoredAnswer[];
      return ((await done(tx.objectStore("answers").getAll())) as StoredAnswer[]).filter((a) => a.tripId === null);
    });
  }

  recentTrips(): Promise<RecentTrip[]> {
    return this.run(["trips"], "readonly", async (tx) => {
      const all = (await done(tx.objectStore("trips").getAll())) as RecentTrip[];
      return all.sort((a, b) => b.openedAt - a.openedAt);
    });
  }

  /** Appends an edit at the end of the queue; answers it with its place in the order. */
  enqueue(edit: QueuedEdit): Promise<QueuedEdit> {
    return this.run(["queue"], "readwrite", async (tx) => {
      const { seq: _, ...rest } = edit;
      const seq = (await done(tx.objectStore("queue").add(rest))) as number;
      return { ...rest, seq };
    });
  }

  /** Every queued edit in the order it was made. */
  queue(): Promise<QueuedEdit[]> {
    return this.run(["queue"], "readonly", async (tx) => ((await done(tx.objectStore("queue").getAll())) as QueuedEdit[]).sort((a, b) => a.seq! - b.seq!));
  }

  updateEdit(edit: QueuedEdit): Promise<void> {
    return this.run(["queue"], "readwrite", (tx) => void tx.objectStore("queue").put(edit));
  }

  removeEdit(seq: number): Promise<void> {
    return this.run(["queue"], "readwrite", (tx) => void tx.objectStore("queue").delete(seq));
  }

  /** The server's id for a temporary one, once the edit that created it was applied. */
  async realId(tempId: string): Promise<string | undefined> {
    const row = await this.run(["ids"], "readonly", (tx) => done(tx.objectStore("ids").get(tempId)));
    return (row as { id?: string } | undefined)?.id;
  }

  async idMap(): Promise<Map<string, string>> {
    const rows = (await this.run(["ids"], "readonly", (tx) => done(tx.objectStore("ids").getAll()))) as { tempId: string; id: string }[];
    return new Map(rows.map((r) => [r.tempId, r.id]));
  }

  /** Records the server's id for a temporary one and removes the edit that made it, together. */
  resolveCreated(seq: number, tempId: string, id: string): Promise<void> {
    return this.run(["ids", "queue"], "readwrite", (tx) => {
      tx.objectStore("ids").put({ tempId, id });
      tx.objectStore("queue").delete(seq);
    });
  }
}
