// Wire shapes of the answers the part-two pages read (only the keys they use).

export interface Photo {
  id: string;
  trip_id: string | null;
  album_id: string | null;
  place_id: string | null;
  media_type: "photo" | "video";
  lat: number;
  lng: number;
  taken_at: string | null;
  created_at: string;
  thumbnail_url?: string;
  preview_url?: string;
  original_url?: string;
}

export interface PhotoUpload {
  id: string;
  media_type: "photo" | "video";
  lat?: number | null;
  lng?: number | null;
  taken_at?: string | null;
  thumbnail_url?: string;
}

export interface Album {
  id: string;
  group_id?: string;
  title: string;
  description: string;
  cover_photo_id?: string | null;
  cover_url?: string;
  photo_count?: number;
  trip_ids?: string[];
  trips?: { id: string; title: string }[];
  created_at: string;
}

export interface TodoAssignee {
  user_id: string;
  name: string;
  done_at?: string;
}

export interface Todo {
  id: string;
  trip_id: string;
  title: string;
  created_by: string;
  due_at?: string;
  remind_at?: string;
  remind_interval_minutes: number;
  created_at: string;
  assignees: TodoAssignee[];
}

export interface TripMember {
  id: string;
  user_id: string;
  name: string;
  email: string;
  role: string;
}

export interface EventItem {
  id: string;
  name: string;
  description: string;
  venue: string;
  image_url: string;
  lat?: number;
  lng?: number;
  start_time: string | null;
  end_time: string | null;
  category: string;
  source_url: string;
}

export interface EventMatch {
  event: EventItem;
  distance_m: number;
  nearest_place_name: string;
  day_number: number | null;
  score: number;
}

export interface InboxItem {
  id: string;
  url: string;
  note: string;
  kind: string;
  status: string;
  result?: Record<string, unknown> | null;
  created_at: string;
  processed_at?: string | null;
}

export interface ImportResult {
  id: string;
  places_reused: number;
  places_total: number;
  dates_assigned: boolean;
}

export interface UpdateStatus {
  current_version: string;
  latest_version: string;
  update_available: boolean;
  download_url?: string;
}

export interface Me {
  id: string;
  name: string;
  email: string;
  role: string;
}
