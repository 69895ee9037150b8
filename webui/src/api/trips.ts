// Trip endpoints.
import { query, type ApiClient } from "./client";
import type { Page, Trip } from "./types";

export interface TripFields {
  title: string;
  destination: string;
  start_date: string;
  end_date: string;
  status: string;
  group_id?: string;
}

export const listTrips = (c: ApiClient, limit = 100) => c.get<Page<Trip>>(`/api/trips${query({ limit })}`);
export const getTrip = (c: ApiClient, id: string) => c.get<Trip>(`/api/trips/${id}`);
export const createTrip = (c: ApiClient, fields: TripFields) => c.post<Trip>("/api/trips", fields);
export const updateTrip = (c: ApiClient, id: string, fields: Partial<TripFields> & { shortlist_stranded_stops?: boolean }) => c.put<Trip>(`/api/trips/${id}`, fields);
export const deleteTrip = (c: ApiClient, id: string) => c.del(`/api/trips/${id}`);
