// Wall-clock times in a named time zone, as the date-time fields show them, and the RFC 3339
// instants with offset that the server stores. The person's own zone is the browser's.

export const ownTimeZone = () => Intl.DateTimeFormat().resolvedOptions().timeZone || "UTC";

const formatters = new Map<string, Intl.DateTimeFormat>();
function wallParts(ms: number, timeZone: string) {
  let f = formatters.get(timeZone);
  if (!f) {
    f = new Intl.DateTimeFormat("en-US", { timeZone, hourCycle: "h23", year: "numeric", month: "2-digit", day: "2-digit", hour: "2-digit", minute: "2-digit", second: "2-digit" });
    formatters.set(timeZone, f);
  }
  const p: Record<string, number> = {};
  for (const part of f.formatToParts(new Date(ms))) if (part.type !== "literal") p[part.type] = Number(part.value);
  return p;
}

/** Minutes the zone is ahead of UTC at that instant (Taipei: 480). */
export function offsetMinutes(ms: number, timeZone: string): number {
  const p = wallParts(ms, timeZone);
  const wall = Date.UTC(p.year, p.month - 1, p.day, p.hour % 24, p.minute, p.second);
  return Math.round((wall - Math.floor(ms / 1000) * 1000) / 60000);
}

const pad = (n: number, w = 2) => String(Math.abs(n)).padStart(w, "0");
const offsetText = (min: number) => `${min < 0 ? "-" : "+"}${pad(Math.floor(Math.abs(min) / 60))}:${pad(Math.abs(min) % 60)}`;

/**
 * A field's "YYYY-MM-DDTHH:MM" read in the zone, as RFC 3339 with that zone's offset; "" gives
 * null. A time that the zone skips (the hour clocks jump forward) is read with the offset in
 * force just before the jump, so it lands just after it.
 */
export function wallToInstant(local: string, timeZone: string): string | null {
  const m = /^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2})/.exec(local.trim());
  if (!m) return null;
  const asUtc = Date.UTC(+m[1], +m[2] - 1, +m[3], +m[4], +m[5]);
  const wanted = `${m[1]}-${m[2]}-${m[3]}T${m[4]}:${m[5]}`;
  // Offsets change at most once in a day around the time: try the one before, then the one after.
  const before = offsetMinutes(asUtc - 86400000, timeZone);
  const after = offsetMinutes(asUtc + 86400000, timeZone);
  const fits = (off: number) => instantToWall(new Date(asUtc - off * 60000).toISOString(), timeZone) === wanted;
  const off = fits(before) ? before : fits(after) ? after : before;
  const instant = asUtc - off * 60000;
  return `${instantToWall(new Date(instant).toISOString(), timeZone)}:00${offsetText(offsetMinutes(instant, timeZone))}`;
}

/** An instant (any RFC 3339 text) as the zone's wall clock "YYYY-MM-DDTHH:MM"; "" for none. */
export function instantToWall(instant: string | null | undefined, timeZone: string): string {
  if (!instant) return "";
  const ms = Date.parse(instant);
  if (Number.isNaN(ms)) return "";
  const p = wallParts(ms, timeZone);
  return `${pad(p.year, 4)}-${pad(p.month)}-${pad(p.day)}T${pad(p.hour % 24)}:${pad(p.minute)}`;
}
