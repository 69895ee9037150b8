// Turns the flat stop list of a trip (one API call) plus its blocks into the shape the
// itinerary page draws: the shortlist, then each day with its loose stops and its blocks.
// Also plans a drag-and-drop move as the smallest set of trip-places API calls.

import type { Slot, StopRow } from "../api/types";

export type ContainerKind = "shortlist" | "day" | "block";

export interface ContainerView {
  key: string;
  kind: ContainerKind;
  day: number;
  slot?: Slot;
  stops: StopRow[];
}

export interface DayView {
  day: number;
  date: string | null;
  loose: ContainerView;
  blocks: ContainerView[];
}

export interface ItineraryView {
  shortlist: ContainerView;
  days: DayView[];
}

/** The calendar date part of a date or RFC 3339 timestamp, as written by the server. */
export function datePart(value: string | undefined | null): string | null {
  const m = /^(\d{4})-(\d{2})-(\d{2})/.exec(value ?? "");
  return m ? `${m[1]}-${m[2]}-${m[3]}` : null;
}

function utcDays(date: string): number {
  const [y, m, d] = date.split("-").map(Number);
  return Date.UTC(y, m - 1, d) / 86400000;
}

/** Inclusive number of days; 0 when a date is missing or the end is before the start. */
export function dayCount(start: string | null | undefined, end: string | null | undefined): number {
  const s = datePart(start);
  const e = datePart(end);
  if (!s || !e) return 0;
  const n = utcDays(e) - utcDays(s) + 1;
  return n > 0 ? n : 0;
}

export function dateOfDay(start: string | null | undefined, day: number): string | null {
  const s = datePart(start);
  if (!s || day < 1) return null;
  return new Date((utcDays(s) + day - 1) * 86400000).toISOString().slice(0, 10);
}

export function containerKey(kind: ContainerKind, day: number, slotId?: string): string {
  return kind === "block" ? `block:${slotId}` : kind === "shortlist" ? "shortlist" : `day:${day}`;
}

export function groupItinerary(
  rows: StopRow[],
  slots: Slot[],
  start: string | null | undefined,
  end: string | null | undefined,
): ItineraryView {
  const shortlist: ContainerView = { key: "shortlist", kind: "shortlist", day: 0, stops: [] };
  const days = new Map<number, DayView>();
  const dayOf = (n: number): DayView => {
    let d = days.get(n);
    if (!d) {
      d = {
        day: n,
        date: dateOfDay(start, n),
        loose: { key: containerKey("day", n), kind: "day", day: n, stops: [] },
        blocks: [],
      };
      days.set(n, d);
    }
    return d;
  };
  for (let n = 1; n <= dayCount(start, end); n++) dayOf(n);

  const blocks = new Map<string, ContainerView>();
  const sortedSlots = [...slots].sort((a, b) => a.day_number - b.day_number || a.order - b.order);
  for (const slot of sortedSlots) {
    const view: ContainerView = { key: containerKey("block", slot.day_number, slot.id), kind: "block", day: slot.day_number, slot, stops: [] };
    blocks.set(slot.id, view);
    dayOf(slot.day_number).blocks.push(view);
  }

  for (const row of rows) {
    if (row.slot_id) {
      let block = blocks.get(row.slot_id);
      if (!block) {
        // A block the slot list did not carry (written meanwhile): draw it from the row.
        const slot: Slot = {
          id: row.slot_id,
          trip_id: row.trip_id,
          day_number: row.day_number,
          slot_type: row.slot_type ?? "free",
          start_time: row.slot_start_time ?? "",
          end_time: row.slot_end_time ?? "",
          order: row.slot_order ?? 0,
        };
        block = { key: containerKey("block", row.day_number, row.slot_id), kind: "block", day: row.day_number, slot, stops: [] };
        blocks.set(row.slot_id, block);
        const d = dayOf(row.day_number);
        d.blocks.push(block);
        d.blocks.sort((a, b) => (a.slot!.order ?? 0) - (b.slot!.order ?? 0));
      }
      block.stops.push(row);
    } else if (row.day_number === 0) {
      shortlist.stops.push(row);
    } else {
      dayOf(row.day_number).loose.stops.push(row);
    }
  }
  const byOrder = (a: StopRow, b: StopRow) => a.order - b.order;
  shortlist.stops.sort(byOrder);
  for (const d of days.values()) {
    d.loose.stops.sort(byOrder);
    for (const b of d.blocks) b.stops.sort(byOrder);
  }
  return { shortlist, days: [...days.values()].sort((a, b) => a.day - b.day) };
}

export function allContainers(view: ItineraryView): ContainerView[] {
  return [view.shortlist, ...view.days.flatMap((d) => [d.loose, ...d.blocks])];
}

export interface MovePlan {
  /** The moved stop's own update (by stop id), when it changes container. */
  move: { stopId: string; body: Record<string, unknown> } | null;
  /** Renumbering by place id, for places that have exactly one stop in the trip. */
  reorder: { place_id: string; day_number: number; order: number }[];
  /** Renumbering by stop id, for places with several stops (reorder would move them all). */
  updates: { stopId: string; order: number }[];
}

/**
 * Plans putting stop `stopId` at position `index` of container `targetKey`. Orders in the
 * target become 0..n-1; only stops whose order changes are sent.
 */
export function planMove(view: ItineraryView, stopId: string, targetKey: string, index: number): MovePlan | null {
  const containers = allContainers(view);
  const source = containers.find((c) => c.stops.some((s) => s.id === stopId));
  const target = containers.find((c) => c.key === targetKey);
  if (!source || !target) return null;
  const stop = source.stops.find((s) => s.id === stopId)!;
  const sequence = target.stops.filter((s) => s.id !== stopId);
  const at = Math.max(0, Math.min(index, sequence.length));
  sequence.splice(at, 0, stop);
  if (source === target && sequence.every((s, i) => s.id === target.stops[i].id)) return null;

  const stopsPerPlace = new Map<string, number>();
  for (const c of containers) for (const s of c.stops) stopsPerPlace.set(s.place_id, (stopsPerPlace.get(s.place_id) ?? 0) + 1);

  const plan: MovePlan = { move: null, reorder: [], updates: [] };
  sequence.forEach((s, order) => {
    if (s.id === stopId && source !== target) {
      const body: Record<string, unknown> =
        target.kind === "block" ? { slot_id: target.slot!.id, order } : { slot_id: "", day_number: target.day, order };
      plan.move = { stopId, body };
      return;
    }
    if (s.order === order) return;
    if (stopsPerPlace.get(s.place_id) === 1) plan.reorder.push({ place_id: s.place_id, day_number: target.day, order });
    else plan.updates.push({ stopId: s.id, order });
  });
  return plan;
}
