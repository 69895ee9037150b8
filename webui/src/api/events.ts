// Events and the events that match a trip.
import { query, type ApiClient } from "./client";
import type { Page } from "./types";
import type { EventItem, EventMatch } from "./types2";

export type EventFields = Omit<EventItem, "id" | "lat" | "lng"> & { lat: number | null; lng: number | null };

export const listEvents = (c: ApiClient, q: { upcoming?: boolean; category?: string; page?: number; limit?: number }) =>
  c.get<Page<EventItem>>(`/api/events${query({ upcoming: q.upcoming ? "true" : undefined, category: q.category, page: q.page, limit: q.limit ?? 50 })}`);
export const createEvent = (c: ApiClient, f: EventFields) => c.post<EventItem>("/api/events", f);
export const updateEvent = (c: ApiClient, id: string, f: Partial<EventFields>) => c.put<EventItem>(`/api/events/${id}`, f);
export const deleteEvent = (c: ApiClient, id: string) => c.del(`/api/events/${id}`);
export const tripEventMatches = (c: ApiClient, tripId: string, radius?: number) => c.get<{ data: EventMatch[]; total: number }>(`/api/events/matches${query({ trip_id: tripId, radius })}`);
export const addEventToTrip = (c: ApiClient, id: string, tripId: string, day?: number) =>
  c.post<{ day_number: number; trip_place_id: string }>(`/api/events/${id}/add-to-trip`, day ? { trip_id: tripId, day_number: day } : { trip_id: tripId });
