// Trip export (JSON document, calendar, GPX), import, and the update hint.
import { query, type ApiClient } from "./client";
import type { ImportResult, UpdateStatus } from "./types2";
import { downloadFile } from "./upload";

export const EXPORT_KINDS = { json: ["export", ".json"], ics: ["export.ics", ".ics"], gpx: ["export.gpx", ".gpx"] } as const;
export type ExportKind = keyof typeof EXPORT_KINDS;

export function downloadTrip(c: ApiClient, tripId: string, kind: ExportKind, title: string) {
  const [path, ext] = EXPORT_KINDS[kind];
  return downloadFile(c, `/api/trips/${tripId}/${path}`, `${title || "trip"}${ext}`);
}
export const importTrip = (c: ApiClient, doc: unknown, groupId: string) => c.post<ImportResult>(`/api/trips/import${query({ group_id: groupId })}`, doc);
export const updateStatus = (c: ApiClient) => c.get<UpdateStatus>("/api/update-status");
