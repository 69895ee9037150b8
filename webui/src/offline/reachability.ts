import { useEffect, useState } from "preact/hooks";
import type { ServerEntry } from "../api/servers";

/**
 * The paired servers that do not answer right now, asked on their public health check every
 * minute while the page is visible (only when there is more than one to choose from).
 */
export function useUnreachable(servers: ServerEntry[]): Set<string> {
  const [down, setDown] = useState<Set<string>>(new Set());
  const key = servers.map((s) => `${s.id}@${s.base_url}`).join(" ");
  useEffect(() => {
    if (servers.length < 2) return;
    let live = true;
    const check = async () => {
      if (document.visibilityState === "hidden") return;
      const results = await Promise.all(
        servers.map(async (s) => {
          const ctl = new AbortController();
          const timer = setTimeout(() => ctl.abort(), 5000);
          try {
            const r = await fetch(`${s.base_url.replace(/\/+$/, "")}/health`, { signal: ctl.signal, cache: "no-store" });
            return r.ok ? null : s.id;
          } catch {
            return s.id;
          } finally {
            clearTimeout(timer);
          }
        }),
      );
      if (live) setDown(new Set(results.filter((x): x is string => x !== null)));
    };
    void check();
    const id = setInterval(check, 60000);
    addEventListener("online", check);
    addEventListener("offline", check);
    return () => {
      live = false;
      clearInterval(id);
      removeEventListener("online", check);
      removeEventListener("offline", check);
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [key]);
  return down;
}
