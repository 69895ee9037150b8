// Coordinates written in a map link itself ("…/@25.03,121.56,17z" or "…!3d25.03!4d121.56"),
// read in the browser when the server cannot open the link. The name after /maps/place/ too.

export function coordsFromLink(url: string): { lat: number; lng: number; name?: string } | null {
  const data = /!3d(-?\d+\.\d+)!4d(-?\d+\.\d+)/.exec(url);
  const at = /@(-?\d+\.\d+),(-?\d+\.\d+)/.exec(url);
  const q = /[?&](?:q|query|ll)=(-?\d+\.\d+),\s*(-?\d+\.\d+)/.exec(url.replace(/%2C/gi, ","));
  const m = data ?? at ?? q;
  if (!m) return null;
  const lat = Number(m[1]);
  const lng = Number(m[2]);
  if (!(Math.abs(lat) <= 90 && Math.abs(lng) <= 180)) return null;
  const rawName = /\/maps\/place\/([^/@]+)/.exec(url)?.[1];
  let name: string | undefined;
  if (rawName) {
    try {
      name = decodeURIComponent(rawName.replace(/\+/g, " "));
    } catch {
      name = rawName.replace(/\+/g, " ");
    }
  }
  return { lat, lng, name };
}
