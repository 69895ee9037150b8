// Group endpoints.
import type { ApiClient } from "./client";
import type { Group } from "./types";

export const listGroups = (c: ApiClient) => c.get<{ data: Group[] }>("/api/groups").then((r) => r.data);
export const createGroup = (c: ApiClient, name: string) => c.post<Group>("/api/groups", { name });

export interface RosterMember {
  id: string;
  user_id: string;
  name: string;
  email: string;
  role: "owner" | "member";
  created_at: string;
}

export interface GroupMessage {
  id: string;
  user_id: string;
  user_name: string;
  content: string;
  created_at: string;
}

/** Longest chat message the server takes, in code points after trimming. */
export const MESSAGE_MAX = 2000;

export const deleteGroup = (c: ApiClient, id: string) => c.del(`/api/groups/${id}`);
export const listRoster = (c: ApiClient, id: string) => c.get<{ data: RosterMember[] }>(`/api/groups/${id}/members`).then((r) => r.data);
export const addToRoster = (c: ApiClient, id: string, userId: string) => c.post(`/api/groups/${id}/members`, { user_id: userId });
export const removeFromRoster = (c: ApiClient, id: string, userId: string) => c.del(`/api/groups/${id}/members/${userId}`);
export const listMessages = (c: ApiClient, id: string) => c.get<{ data: GroupMessage[] }>(`/api/groups/${id}/messages`).then((r) => r.data);
export const postMessage = (c: ApiClient, id: string, content: string) => c.post<GroupMessage>(`/api/groups/${id}/messages`, { content });
