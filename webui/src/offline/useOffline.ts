import { useEffect, useState } from "preact/hooks";
import { useApp } from "../app-context";
import { OfflineClient, type OfflineStatus } from "./client";

const IDLE: OfflineStatus = { offline: false, syncedAt: null, waiting: [], refused: [], replaying: false };

/** The offline state of the current server's client, kept up to date. */
export function useOffline(): { status: OfflineStatus; client: OfflineClient | null } {
  const { client } = useApp();
  const offline = client instanceof OfflineClient ? client : null;
  const [status, setStatus] = useState<OfflineStatus>(offline?.status ?? IDLE);
  useEffect(() => (offline ? offline.subscribe(setStatus) : undefined), [offline]);
  return { status, client: offline };
}
