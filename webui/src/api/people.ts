// Trip members and share links, pairing offers and invites, devices and AI seats, users and
// the workspace settings.
import type { ApiClient } from "./client";

export interface OfferAnswer {
  offer2: { v: number; name: string; base_url: string; code: string; expires_at: string };
  url2: string;
  user_id?: string;
}

export interface TripMember {
  id: string;
  user_id: string;
  name: string;
  email: string;
  role: "editor" | "viewer";
  created_at: string;
}

export type TripRole = "editor" | "viewer";

export const listTripMembers = (c: ApiClient, tripId: string) => c.get<{ data: TripMember[] }>(`/api/trips/${tripId}/members`).then((r) => r.data);
export const inviteTripMember = (c: ApiClient, tripId: string, email: string, role: TripRole) =>
  c.post<{ id: string; user_id: string; email: string; role: string; is_new_guest: boolean }>(`/api/trips/${tripId}/members`, { email, role });
export const removeTripMember = (c: ApiClient, tripId: string, userId: string) => c.del(`/api/trips/${tripId}/members/${userId}`);
export const shareTrip = (c: ApiClient, tripId: string, role: TripRole, ttlMinutes: number, name: string) =>
  c.post<OfferAnswer>(`/api/trips/${tripId}/share`, { role, ttl_minutes: ttlMinutes, name });

export interface Device {
  id: string;
  user_id: string;
  name: string;
  kind: "user" | "mcp";
  created_at: string;
  last_seen_at?: string;
}

export const listDevices = (c: ApiClient) => c.get<Device[]>("/api/devices");
export const revokeDevice = (c: ApiClient, id: string) => c.del(`/api/devices/${id}`);
export const pairingOffer = (c: ApiClient, name: string, userId?: string) => c.post<OfferAnswer>("/api/pairing/offer", userId ? { name, user_id: userId } : { name });
export const memberInvite = (c: ApiClient, name: string) => c.post<OfferAnswer>("/api/pairing/member-invite", { name });
export const createAiSeat = (c: ApiClient, name: string) => c.post<{ device_token: string; id: string; name: string; kind: string }>("/api/mcp-devices", { name });

export interface User {
  id: string;
  name: string;
  email: string;
  role: "admin" | "sharer" | "member";
  is_guest: boolean;
  allow_paid_api: boolean;
  is_active: boolean;
  created_at: string;
  has_joined?: boolean;
  device_count?: number;
}

export interface DirectoryRow {
  id: string;
  name: string;
  email: string;
  role: string;
}

export const me = (c: ApiClient) => c.get<User>("/api/auth/me");
export const listUsers = (c: ApiClient) => c.get<{ data: User[] }>("/api/users").then((r) => r.data);
export const directory = (c: ApiClient) => c.get<{ data: DirectoryRow[] }>("/api/users/directory").then((r) => r.data);
export const createUser = (c: ApiClient, fields: { email: string; name: string; role: string }) => c.post<User>("/api/users", fields);
export const updateUser = (c: ApiClient, id: string, fields: { role?: string; is_active?: boolean }) => c.put<User>(`/api/users/${id}`, fields);
export const setPaidApi = (c: ApiClient, id: string, allow: boolean) => c.put<User>(`/api/users/${id}/paid-api`, { allow });
export const reissueInvite = (c: ApiClient, id: string) => c.post<OfferAnswer>(`/api/users/${id}/invite`);
export const resetInvite = (c: ApiClient, id: string) => c.post<OfferAnswer>(`/api/users/${id}/reset-invite`);
export const deleteUser = (c: ApiClient, id: string) => c.del(`/api/users/${id}`);

export interface AdminSettings {
  workspace_name: string;
  connect_public_url: string;
  google_places_key_set: boolean;
  google_places_key_tail: string;
}

/** The server itself, for administrators: the binding code is there only while the hub waits for it. */
export interface AdminStatus {
  version: string;
  public_url: string;
  tunnel: { state: string };
  binding: { user_code: string; verification_uri: string; expires_at: string } | null;
}

export interface UpdateStatus {
  current_version: string;
  latest_version: string;
  update_available: boolean;
  download_url?: string;
}

export const adminSettings = (c: ApiClient) => c.get<AdminSettings>("/api/admin/settings");
export const saveAdminSettings = (c: ApiClient, fields: { workspace_name: string; google_places_key?: string; google_places_key_clear?: boolean }) =>
  c.put<AdminSettings>("/api/admin/settings", fields);
export const adminStatus = (c: ApiClient) => c.get<AdminStatus>("/api/admin/status");
export const updateStatus = (c: ApiClient) => c.get<UpdateStatus>("/api/update-status");

export interface McpInfo {
  endpoint: string;
  transport: string;
}

/** Where an assistant connects, on servers that have the assistant endpoint. */
export const mcpInfo = (c: ApiClient) => c.get<McpInfo>("/api/mcp/info");
