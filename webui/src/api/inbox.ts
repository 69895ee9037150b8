// The caller's inbox of shared links and notes, and reactions to places.
import { query, type ApiClient } from "./client";
import type { InboxItem } from "./types2";

export const listInbox = (c: ApiClient, status?: string) => c.get<{ data: InboxItem[] }>(`/api/inbox${query({ status, limit: 100 })}`).then((r) => r.data ?? []);
export const createInboxItem = (c: ApiClient, f: { url: string; note: string; kind?: string }) => c.post<InboxItem>("/api/inbox", f);
export const updateInboxItem = (c: ApiClient, id: string, f: { status?: string; result?: Record<string, unknown> }) => c.put<InboxItem>(`/api/inbox/${id}`, f);
export const deleteInboxItem = (c: ApiClient, id: string) => c.del(`/api/inbox/${id}`);
export const ratePlace = (c: ApiClient, placeId: string, rating: number) => c.post(`/api/places/${placeId}/reactions`, { rating });
