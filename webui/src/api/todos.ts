// To-dos of a trip, and the trip's members who may be assigned.
import type { ApiClient } from "./client";
import type { Todo, TripMember } from "./types2";

export interface TodoFields {
  title: string;
  due_at: string | null;
  remind_at: string | null;
  remind_interval_minutes: number;
  assignee_ids: string[];
}

export const listTodos = (c: ApiClient, tripId: string) => c.get<{ data: Todo[] }>(`/api/trips/${tripId}/todos`).then((r) => r.data ?? []);
export const createTodo = (c: ApiClient, tripId: string, f: TodoFields) => c.post<Todo>(`/api/trips/${tripId}/todos`, f);
export const updateTodo = (c: ApiClient, tripId: string, id: string, f: Partial<TodoFields>) => c.put<Todo>(`/api/trips/${tripId}/todos/${id}`, f);
export const deleteTodo = (c: ApiClient, tripId: string, id: string) => c.del(`/api/trips/${tripId}/todos/${id}`);
export const checkTodo = (c: ApiClient, tripId: string, id: string, done: boolean) => c.post<Todo>(`/api/trips/${tripId}/todos/${id}/check`, { done });
export const listTripMembers = (c: ApiClient, tripId: string) => c.get<{ data: TripMember[] }>(`/api/trips/${tripId}/members`).then((r) => r.data ?? []);
