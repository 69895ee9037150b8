// Sends the edits made offline, in the order they were made, once the server answers again.
//
// - Ordering: one edit at a time, oldest first; a failure that may pass (no connection, the
//   server busy or failing) stops the pass, so no later edit overtakes an earlier one.
// - Refusals: an answer that says no (4xx) marks the edit refused with the server's words; it
//   stays in the queue for the person to read and dismiss, and the pass goes on.
// - Idempotency: every update sends absolute values (this order, these notes, visited at this
//   time, done or not), so sending one twice changes nothing. Creations are different: when
//   the answer to a creation was lost, the server is asked first whether it holds the result
//   (the new stop among the trip's stops, the new place in the library) before sending again.
import { ApiError, NETWORK_ERROR } from "../api/client";
import type { OfflineStore, QueuedEdit, Refusal } from "./store";

export interface Transport {
  request<T>(method: string, path: string, body?: unknown): Promise<T>;
}

export interface ReplayResult {
  applied: number;
  refused: number;
  /** Why the pass stopped before the end (the connection, the server), if it did. */
  stopped: ApiError | null;
}

export const TEMP_PREFIX = "offline-";

export function isTempId(id: unknown): id is string {
  return typeof id === "string" && id.startsWith(TEMP_PREFIX);
}

const TEMP_PATTERN = new RegExp(`${TEMP_PREFIX}[0-9a-f]+`, "g");

/** Puts the server's ids in place of temporary ones; answers null when one is still unknown. */
export function resolveIds<T>(value: T, ids: Map<string, string>): T | null {
  let missing = false;
  const text = JSON.stringify(value).replace(TEMP_PATTERN, (m) => {
    const id = ids.get(m);
    if (!id) missing = true;
    return id ?? m;
  });
  return missing ? null : (JSON.parse(text) as T);
}

/** A failure that may pass by itself: the edit is kept for the next pass. */
export function isTransient(e: unknown): e is ApiError {
  return e instanceof ApiError && (e.status === NETWORK_ERROR || e.status === 408 || e.status === 429 || e.status >= 500);
}

interface StopRowLite {
  id: string;
  place_id: string;
}
interface PlaceLite {
  id: string;
  name: string;
  lat: number;
  lng: number;
}

/** Looks on the server for what an earlier, unanswered send of a creation made. */
async function alreadyCreated(edit: QueuedEdit, body: Record<string, unknown>, t: Transport): Promise<string | null> {
  if (edit.kind === "stopAdd" && edit.tripId) {
    const rows = await t.request<{ data: StopRowLite[] }>("GET", `/api/trips/${edit.tripId}/places`);
    const known = new Set(edit.knownStops ?? []);
    return rows.data.find((r) => r.place_id === body.place_id && !known.has(r.id))?.id ?? null;
  }
  if (edit.kind === "placeCreate") {
    const q = new URLSearchParams({ q: String(body.name ?? ""), limit: "100" });
    if (typeof body.group_id === "string") q.set("group_id", body.group_id);
    const page = await t.request<{ data: PlaceLite[] }>("GET", `/api/places?${q}`);
    const same = (a: unknown, b: unknown) => Math.abs(Number(a) - Number(b)) < 1e-9;
    return page.data.find((p) => p.name === body.name && same(p.lat, body.lat) && same(p.lng, body.lng))?.id ?? null;
  }
  return null;
}

function refusalOf(e: unknown): Refusal {
  if (e instanceof ApiError) return { status: e.status, code: e.code, message: e.message };
  return { status: 0, code: "UNEXPECTED", message: e instanceof Error ? e.message : String(e) };
}

/** Codes the client gives refusals it decides itself, before asking the server. */
export const STOP_GONE = "STOP_GONE";
export const DEPENDS_ON_REFUSED = "DEPENDS_ON_REFUSED";

export async function replay(store: OfflineStore, t: Transport, onProgress?: () => void): Promise<ReplayResult> {
  const result: ReplayResult = { applied: 0, refused: 0, stopped: null };
  const stopsOfTrip = new Map<string, Set<string>>();
  const refuse = async (edit: QueuedEdit, refusal: Refusal) => {
    await store.updateEdit({ ...edit, state: "refused", refusal });
    result.refused++;
    onProgress?.();
  };
  for (const edit of await store.queue()) {
    if (edit.state === "refused") continue;
    try {
      const ids = await store.idMap();
      const target = resolveIds({ path: edit.path, body: edit.body, needs: edit.needsStops ?? [] }, ids);
      if (!target) {
        // It builds on something the server refused (a stop of a place that was never made).
        await refuse(edit, { status: 0, code: DEPENDS_ON_REFUSED, message: "depends on a change that was not applied" });
        continue;
      }
      if (target.needs.length && edit.tripId) {
        // A reorder names places, not stops; the server would silently skip a deleted one.
        let present = stopsOfTrip.get(edit.tripId);
        if (!present) {
          const rows = await t.request<{ data: StopRowLite[] }>("GET", `/api/trips/${edit.tripId}/places`);
          present = new Set(rows.data.map((r) => r.id));
          stopsOfTrip.set(edit.tripId, present);
        }
        if (target.needs.some((id) => !present!.has(id))) {
          await refuse(edit, { status: 404, code: STOP_GONE, message: "trip place not found" });
          continue;
        }
      }
      if (edit.tempId && edit.state === "sending") {
        const made = await alreadyCreated(edit, target.body, t);
        if (made) {
          await store.resolveCreated(edit.seq!, edit.tempId, made);
          result.applied++;
          onProgress?.();
          continue;
        }
      }
      await store.updateEdit({ ...edit, state: "sending" });
      let answer: unknown;
      try {
        answer = await t.request(edit.method, target.path, target.body);
      } catch (e) {
        if (isTransient(e) || (e instanceof ApiError && e.status === 401)) throw e;
        await refuse(edit, refusalOf(e));
        continue;
      }
      const id = answer && typeof answer === "object" ? (answer as { id?: unknown }).id : undefined;
      if (edit.tempId && typeof id === "string") await store.resolveCreated(edit.seq!, edit.tempId, id);
      else await store.removeEdit(edit.seq!);
      if (edit.kind === "stopAdd") stopsOfTrip.delete(edit.tripId ?? "");
      result.applied++;
      onProgress?.();
    } catch (e) {
      result.stopped = e instanceof ApiError ? e : new ApiError(NETWORK_ERROR, "NETWORK", String(e));
      break;
    }
  }
  return result;
}
