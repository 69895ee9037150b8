// Stops and time blocks of a trip's itinerary, and its timeline.
import type { ApiClient } from "./client";
import type { Slot, StopRow, Timeline } from "./types";

export interface StopFields {
  place_id: string;
  day_number: number;
  order: number;
  slot_id?: string;
}

export interface StopChange {
  day_number?: number;
  order?: number;
  slot_id?: string | null;
  personal_notes?: string;
  visited_at?: string | null;
  is_backup?: boolean;
}

export interface SlotFields {
  day_number: number;
  slot_type: string;
  start_time: string;
  end_time: string;
  order: number;
}

export const listStops = (c: ApiClient, tripId: string) => c.get<{ data: StopRow[] }>(`/api/trips/${tripId}/places`).then((r) => r.data);
export const addStop = (c: ApiClient, tripId: string, fields: StopFields) => c.post<StopRow>(`/api/trips/${tripId}/places`, fields);
export const updateStop = (c: ApiClient, tripId: string, stopId: string, change: StopChange | Record<string, unknown>) => c.put(`/api/trips/${tripId}/places/${stopId}`, change);
export const reorderStops = (c: ApiClient, tripId: string, items: unknown[]) => c.put(`/api/trips/${tripId}/places/reorder`, { items });
export const removeStop = (c: ApiClient, tripId: string, stopId: string) => c.del(`/api/trips/${tripId}/places/${stopId}`);

export const listSlots = (c: ApiClient, tripId: string) => c.get<{ data: Slot[] }>(`/api/trips/${tripId}/slots`).then((r) => r.data);
export const addSlot = (c: ApiClient, tripId: string, fields: SlotFields) => c.post<Slot>(`/api/trips/${tripId}/slots`, fields);
export const removeSlot = (c: ApiClient, tripId: string, slotId: string) => c.del(`/api/trips/${tripId}/slots/${slotId}`);

export const getTimeline = (c: ApiClient, tripId: string) => c.get<Timeline>(`/api/trips/${tripId}/timeline`);
