// Signing a device out of a server cleanly: its token, its offline copy and its queue go, and
// the next page says why.
import type { ServerEntry } from "../api/servers";
import type { AppState } from "../app-context";
import { OfflineClient } from "./client";

const NOTICE = "wandeloom.signedOut";

export type SignOutReason = "revokedHere" | "refused";

export async function signOut(app: Pick<AppState, "book" | "serversChanged" | "navigate">, entry: ServerEntry, reason: SignOutReason) {
  app.book.remove(entry.id);
  sessionStorage.setItem(NOTICE, JSON.stringify({ name: entry.name, reason }));
  await OfflineClient.forget(entry.id);
  app.serversChanged();
  app.navigate("/", true);
}

/** The last sign-out not yet shown, once. */
export function takeSignOutNotice(): { name: string; reason: SignOutReason } | null {
  const raw = sessionStorage.getItem(NOTICE);
  if (!raw) return null;
  sessionStorage.removeItem(NOTICE);
  try {
    return JSON.parse(raw);
  } catch {
    return null;
  }
}

/** Deletes the offline copies of servers this device no longer knows (forgotten in settings). */
export async function forgetStale(knownIds: string[]): Promise<void> {
  if (typeof indexedDB === "undefined" || !indexedDB.databases) return;
  const prefix = "wandeloom-offline-";
  for (const db of await indexedDB.databases().catch(() => [])) {
    const id = db.name?.startsWith(prefix) ? db.name.slice(prefix.length) : null;
    if (id && !knownIds.includes(id)) await OfflineClient.forget(id);
  }
}
