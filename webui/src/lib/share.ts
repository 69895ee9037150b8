// The share target: what a phone's share sheet hands to /share as title, text and url.

/** What a phone's share sheet hands over, as an inbox item: the link, and the words around it. */
export function sharedItem(params: URLSearchParams): { url: string; note: string } | null {
  const title = (params.get("title") ?? "").trim();
  const text = (params.get("text") ?? "").trim();
  const url = (params.get("url") ?? "").trim() || /https?:\/\/\S+/.exec(text)?.[0] || "";
  const note = [title, url ? text.replace(url, " ").replace(/[ \t]+/g, " ").trim() : text].filter(Boolean).filter((v, i, a) => a.indexOf(v) === i).join("\n");
  return url || note ? { url, note } : null;
}

const FILED_KEY = "wandeloom.filedShare";
const filing = new Map<string, Promise<void>>();

/**
 * Files one share once. The share sheet's address stays the same for one share: the page
 * mounting again (the app redraws it when a sync ends) or the same address opened again in
 * this tab (a reload, a restored tab) must not file it a second time. `share` is the address's
 * query; `storage` is the tab's session storage. A failed filing may be tried again.
 */
export function fileShareOnce(share: string, storage: Pick<Storage, "getItem" | "setItem">, file: () => Promise<unknown>): Promise<void> {
  if (storage.getItem(FILED_KEY) === share) return Promise.resolve();
  let running = filing.get(share);
  if (!running) {
    running = file()
      .then(() => storage.setItem(FILED_KEY, share))
      .finally(() => filing.delete(share));
    filing.set(share, running);
  }
  return running;
}
