// Trip photos and videos.
import { query, type ApiClient } from "./client";
import type { Page } from "./types";
import type { Photo, PhotoUpload } from "./types2";
import { uploadFile, type Progress } from "./upload";

export const isVideoFile = (f: { type: string; name: string }) => f.type.startsWith("video/") || /\.(mp4|mov|m4v|webm|3gp)$/i.test(f.name);

export const uploadTripMedia = (c: ApiClient, tripId: string, file: File, onProgress?: Progress, signal?: AbortSignal) =>
  uploadFile<PhotoUpload>(c, `/api/trips/${tripId}/${isVideoFile(file) ? "videos" : "photos"}`, file, file.name, {}, onProgress, signal);
export const listTripPhotos = (c: ApiClient, tripId: string, page = 1, limit = 60) => c.get<Page<Photo>>(`/api/trips/${tripId}/photos${query({ page, limit })}`);
export const relinkPhoto = (c: ApiClient, id: string, placeId: string | null) => c.put(`/api/photos/${id}`, { place_id: placeId });
export const setPhotoLocation = (c: ApiClient, id: string, lat: number, lng: number) => c.put(`/api/photos/${id}/location`, { lat, lng });
export const deletePhoto = (c: ApiClient, id: string) => c.del(`/api/photos/${id}`);
