// Wire shapes of the answers this client reads (only the keys it uses).

export interface Page<T> {
  data: T[];
  total: number;
  page: number;
  limit: number;
}

export interface Trip {
  id: string;
  title: string;
  destination: string;
  start_date: string;
  end_date: string;
  status: string;
  cover_photo_url?: string;
  group_id?: string;
  role?: "editor" | "viewer";
  created_at: string;
  updated_at: string;
}

export interface Group {
  id: string;
  name: string;
  member_count: number;
  is_owner: boolean;
}

export interface StopRow {
  id: string;
  trip_id: string;
  place_id: string;
  slot_id: string | null;
  is_backup: boolean;
  day_number: number;
  order: number;
  personal_notes: string;
  visited_at: string | null;
  place_name: string;
  category: string;
  lat: number;
  lng: number;
  place_status: string;
  slot_type: string | null;
  slot_start_time: string | null;
  slot_end_time: string | null;
  slot_order: number | null;
  container_id: string;
  container_kind: string;
}

export interface Slot {
  id: string;
  trip_id: string;
  day_number: number;
  slot_type: string;
  start_time: string;
  end_time: string;
  order: number;
}

export interface Place {
  id: string;
  group_id?: string;
  name: string;
  lat: number;
  lng: number;
  category: string;
  country: string;
  city: string;
  address: string;
  notes: string;
  google_maps_url: string;
  status: string;
}

export interface CountryCity {
  country: string;
  city: string;
  count: number;
}

export interface StrandedStop {
  id: string;
  place_id: string;
  place_name: string;
  day_number: number;
}

export interface TimelinePlace {
  place: { id: string; name: string; lng: number; lat: number; category: string };
  order: number;
  personal_notes: string;
  visited_at: string | null;
}

export interface TimelineDay {
  day_number: number;
  date?: string;
  places: TimelinePlace[] | null;
  photos: { id: string; thumbnail_url: string }[] | null;
}

export interface Timeline {
  trip: Trip;
  days: TimelineDay[];
  route: { type: "LineString"; coordinates: [number, number][] } | null;
}

export interface PairResponse {
  device_token: string;
  user: { id: string; name: string; role: string };
  backend: { name: string };
}

export const PLACE_CATEGORIES = [
  "restaurant", "cafe", "temple", "museum", "park", "hotel", "attraction", "shopping",
  "market", "bar", "parking", "train_station", "bus_stop", "bike_station", "car_rental",
] as const;

export const SLOT_TYPES = [
  "breakfast", "sightseeing", "lunch", "afternoon_tea", "dinner", "accommodation", "free",
] as const;
