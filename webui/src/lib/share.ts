// The share target: what a phone's share sheet hands to /share as title, text and url.

/** What a phone's share sheet hands over, as an inbox item: the link, and the words around it. */
export function sharedItem(params: URLSearchParams): { url: string; note: string } | null {
  const title = (params.get("title") ?? "").trim();
  const text = (params.get("text") ?? "").trim();
  const url = (params.get("url") ?? "").trim() || /https?:\/\/\S+/.exec(text)?.[0] || "";
  const note = [title, url ? text.replace(url, " ").replace(/[ \t]+/g, " ").trim() : text].filter(Boolean).filter((v, i, a) => a.indexOf(v) === i).join("\n");
  return url || note ? { url, note } : null;
}
