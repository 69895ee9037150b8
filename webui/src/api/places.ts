// Place library endpoints, outside search and link resolution.
import { query, type ApiClient } from "./client";
import type { CountryCity, Page, Place } from "./types";

export interface PlaceQuery {
  q?: string;
  category?: string;
  country?: string;
  city?: string;
  group_id?: string;
  limit?: number;
}

export interface PlaceFields {
  name: string;
  category: string;
  country: string;
  city: string;
  address: string;
  notes: string;
  lat: number;
  lng: number;
  google_maps_url: string;
  group_id?: string;
  google_place_id?: string;
}

/** One hit of the outside search. */
export interface Candidate {
  name: string;
  address: string;
  country: string;
  city: string;
  lat: number;
  lng: number;
  category: string;
  google_maps_url: string;
  /** Which outside service answered. */
  source: string;
  google_place_id?: string;
}

export interface ResolvedUrl {
  url: string;
  lat?: number;
  lng?: number;
  name?: string;
}

export const listPlaces = (c: ApiClient, q: PlaceQuery) => c.get<Page<Place>>(`/api/places${query({ ...q })}`);
export const placeFilters = (c: ApiClient) => c.get<{ data: CountryCity[] }>("/api/places/filters").then((r) => r.data);
export const createPlace = (c: ApiClient, fields: PlaceFields) => c.post<Place>("/api/places", fields);
export const updatePlace = (c: ApiClient, id: string, fields: Partial<PlaceFields>) => c.put<Place>(`/api/places/${id}`, fields);
export const archivePlace = (c: ApiClient, id: string) => c.put(`/api/places/${id}/archive`);
export const unarchivePlace = (c: ApiClient, id: string) => c.put(`/api/places/${id}/unarchive`);
export const deletePlace = (c: ApiClient, id: string) => c.del(`/api/places/${id}`);
export const resolveUrl = (c: ApiClient, url: string) => c.get<ResolvedUrl>(`/api/resolve-url${query({ url })}`);
export const searchOutside = (c: ApiClient, q: string, limit = 8) => c.get<{ data?: Candidate[] }>(`/api/search-place${query({ q, limit })}`);
