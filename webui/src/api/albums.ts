// Albums of a group.
import { query, type ApiClient } from "./client";
import type { Page } from "./types";
import type { Album, Photo, PhotoUpload } from "./types2";
import { uploadFile, type Progress } from "./upload";

export const listAlbums = (c: ApiClient, groupId?: string) => c.get<{ data: Album[] }>(`/api/albums${query({ group_id: groupId, limit: 100 })}`).then((r) => r.data ?? []);
export const getAlbum = (c: ApiClient, id: string) => c.get<Album>(`/api/albums/${id}`);
export const createAlbum = (c: ApiClient, fields: { title: string; description: string; group_id: string }) => c.post<Album>("/api/albums", fields);
export const updateAlbum = (c: ApiClient, id: string, fields: { title?: string; description?: string }) => c.put<Album>(`/api/albums/${id}`, fields);
export const deleteAlbum = (c: ApiClient, id: string) => c.del(`/api/albums/${id}`);
export const setAlbumCover = (c: ApiClient, id: string, photoId: string) => c.put(`/api/albums/${id}/cover`, { photo_id: photoId });
export const listAlbumPhotos = (c: ApiClient, id: string, page = 1, limit = 60) => c.get<Page<Photo>>(`/api/albums/${id}/photos${query({ page, limit })}`);
export const addAlbumPhotos = (c: ApiClient, id: string, photoIds: string[]) => c.post<{ updated: number }>(`/api/albums/${id}/photos`, { photo_ids: photoIds });
export const removeAlbumPhoto = (c: ApiClient, id: string, photoId: string) => c.del(`/api/albums/${id}/photos/${photoId}`);
export const linkAlbumTrip = (c: ApiClient, id: string, tripId: string) => c.post(`/api/albums/${id}/trips`, { trip_id: tripId });
export const unlinkAlbumTrip = (c: ApiClient, id: string, tripId: string) => c.del(`/api/albums/${id}/trips/${tripId}`);
export const uploadToAlbum = (c: ApiClient, id: string, file: File, onProgress?: Progress, signal?: AbortSignal) => uploadFile<PhotoUpload>(c, `/api/albums/${id}/upload`, file, file.name, {}, onProgress, signal);
