// Shows an answer as it will be once the queued edits reach the server: the stops moved,
// renumbered, noted and visited, new stops and places in place, to-dos ticked. Refused edits
// are left out: they will never be applied.
import type { QueuedEdit } from "./store";

type Row = Record<string, unknown> & { id: string };

const STOP_PATH = /^\/api\/trips\/([^/]+)\/places\/([^/]+)$/;
const TODO_CHECK = /^\/api\/trips\/([^/]+)\/todos\/([^/]+)\/check$/;

function applyStopChange(rows: Row[], stopId: string, body: Record<string, unknown>) {
  const row = rows.find((r) => r.id === stopId);
  if (!row) return;
  const day = (row.day_number as number) ?? 0;
  let moved = false;
  if (typeof body.slot_id === "string" && body.slot_id !== "") {
    const sibling = rows.find((r) => r.slot_id === body.slot_id && r !== row);
    moved = row.slot_id !== body.slot_id;
    row.slot_id = body.slot_id;
    if (sibling) {
      for (const k of ["day_number", "slot_type", "slot_start_time", "slot_end_time", "slot_order"]) row[k] = sibling[k];
    }
  } else if (body.slot_id === "" || (body.slot_id === undefined && typeof body.day_number === "number" && body.day_number !== day)) {
    const target = typeof body.day_number === "number" ? body.day_number : day;
    moved = row.slot_id != null || target !== day;
    row.slot_id = null;
    row.day_number = target;
    for (const k of ["slot_type", "slot_start_time", "slot_end_time", "slot_order"]) row[k] = null;
  }
  if (typeof body.order === "number") row.order = body.order;
  else if (moved) {
    const peers = rows.filter((r) => r !== row && r.slot_id === row.slot_id && (row.slot_id != null || r.day_number === row.day_number));
    row.order = peers.reduce((m, r) => Math.max(m, (r.order as number) + 1), 0);
  }
  if ("personal_notes" in body) row.personal_notes = body.personal_notes;
  if ("visited_at" in body) row.visited_at = body.visited_at;
  if ("is_backup" in body) row.is_backup = body.is_backup;
}

function applyReorder(rows: Row[], items: { place_id: string; day_number: number; order: number }[]) {
  for (const item of items) {
    for (const row of rows.filter((r) => r.place_id === item.place_id)) {
      if (row.day_number !== item.day_number) {
        row.slot_id = null;
        row.day_number = item.day_number;
      }
      row.order = item.order;
    }
  }
}

/** The trip's stop rows with the queued edits of that trip applied, in queue order. */
export function overlayStops(rows: Row[], tripId: string, edits: QueuedEdit[]): Row[] {
  const out = rows.map((r) => ({ ...r }));
  for (const e of edits) {
    if (e.state === "refused" || e.tripId !== tripId) continue;
    if (e.kind === "stopAdd" && e.preview) out.push({ ...(e.preview as Row) });
    else if (e.kind === "reorder") applyReorder(out, (e.body.items as never) ?? []);
    else if (e.kind === "stop") {
      const m = STOP_PATH.exec(e.path);
      if (m) applyStopChange(out, m[2], e.body);
    }
  }
  return out;
}

interface TodoLike {
  id: string;
  assignees?: { user_id: string; name?: string; done_at?: string }[] | null;
}

/** To-dos with the queued ticks of this person applied. */
export function overlayTodos<T extends TodoLike>(todos: T[], tripId: string, edits: QueuedEdit[], me: { id: string; name: string }): T[] {
  const out = todos.map((t) => ({ ...t, assignees: (t.assignees ?? []).map((a) => ({ ...a })) }));
  for (const e of edits) {
    if (e.state === "refused" || e.kind !== "todoCheck" || e.tripId !== tripId) continue;
    const m = TODO_CHECK.exec(e.path);
    const todo = m && out.find((t) => t.id === m[2]);
    if (!todo) continue;
    const doneAt = e.body.done ? new Date(e.createdAt).toISOString() : undefined;
    const mine = todo.assignees.find((a) => a.user_id === me.id);
    if (mine) {
      if (doneAt) mine.done_at = doneAt;
      else delete mine.done_at;
    } else if (doneAt) todo.assignees.push({ user_id: me.id, name: me.name, done_at: doneAt });
  }
  return out;
}

/** A page of the place library with the places made offline added (those of its group). */
export function overlayPlaces(page: { data: Row[]; total?: number }, query: URLSearchParams, edits: QueuedEdit[]) {
  const group = query.get("group_id");
  const q = (query.get("q") ?? "").trim().toLowerCase();
  const made = edits
    .filter((e) => e.state !== "refused" && e.kind === "placeCreate" && e.preview)
    .map((e) => e.preview as Row)
    .filter((p) => (!group || p.group_id === group) && (!q || String(p.name).toLowerCase().includes(q)));
  if (!made.length) return page;
  return { ...page, data: [...made, ...page.data], total: (page.total ?? page.data.length) + made.length };
}
