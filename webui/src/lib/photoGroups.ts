// Photos grouped as the timeline shows them: under the stop whose place they landed on, in
// itinerary order, then the ones at no stop. Each group keeps the list's order (newest first).
import type { StopRow } from "../api/types";
import type { Photo } from "../api/types2";

export interface PhotoGroup {
  key: string;
  stop: StopRow | null;
  photos: Photo[];
}

export function groupPhotos(photos: Photo[], stops: StopRow[]): PhotoGroup[] {
  const ordered = [...stops].sort((a, b) => (a.day_number === 0 ? 1e9 : a.day_number) - (b.day_number === 0 ? 1e9 : b.day_number) || (a.slot_order ?? -1) - (b.slot_order ?? -1) || a.order - b.order);
  const byPlace = new Map<string, PhotoGroup>();
  for (const s of ordered) if (!byPlace.has(s.place_id)) byPlace.set(s.place_id, { key: s.place_id, stop: s, photos: [] });
  const loose: PhotoGroup = { key: "unplaced", stop: null, photos: [] };
  for (const p of photos) (p.place_id && byPlace.get(p.place_id) ? byPlace.get(p.place_id)! : loose).photos.push(p);
  return [...byPlace.values(), loose].filter((g) => g.photos.length > 0);
}
