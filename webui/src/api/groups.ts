// Group endpoints.
import type { ApiClient } from "./client";
import type { Group } from "./types";

export const listGroups = (c: ApiClient) => c.get<{ data: Group[] }>("/api/groups").then((r) => r.data);
export const createGroup = (c: ApiClient, name: string) => c.post<Group>("/api/groups", { name });
