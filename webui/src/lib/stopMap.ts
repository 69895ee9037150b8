// The trip's stops on a map: a numbered pin per stop in each day's colour (numbers restart
// each day, as the lists count), and a line through them in order.
import L from "leaflet";
import type { StopRow } from "../api/types";

const DAY_COLOURS = ["#00694c", "#b4532a", "#3b5ba5", "#8a3f8f", "#9a7b00", "#2f7d8c", "#a33b4f"];
export const dayColour = (day: number) => (day === 0 ? "#6b6b6b" : DAY_COLOURS[(day - 1) % DAY_COLOURS.length]);

// (0, 0) is how the library writes "no coordinates"; such stops stay off the map.
export const located = (lng: number, lat: number) => !(lng === 0 && lat === 0);

// Map content is built as elements, never as HTML text: a place's name stays text, and the
// colour is set through the style object, since the page's policy refuses style attributes.
export function pin(colour: string, n: number): HTMLElement {
  const el = document.createElement("span");
  el.style.background = colour;
  el.textContent = String(n);
  return el;
}

export function textOf(text: string): HTMLElement {
  const el = document.createElement("span");
  el.textContent = text;
  return el;
}

/** Draws the days' stops on a new map in `el`; answers the map, to be removed by the caller. */
export function drawStops(el: HTMLElement, days: { day: number; stops: StopRow[] }[], tooltip: (day: number, n: number, name: string) => string): L.Map {
  const map = L.map(el, { scrollWheelZoom: false });
  map.attributionControl.setPrefix('<a href="https://leafletjs.com">Leaflet</a>');
  L.tileLayer("https://tile.openstreetmap.org/{z}/{x}/{y}.png", {
    maxZoom: 19,
    attribution: '&copy; <a href="https://www.openstreetmap.org/copyright">OpenStreetMap</a>',
  }).addTo(map);
  const points: L.LatLngExpression[] = [];
  for (const { day, stops } of days) {
    if (day === 0) continue;
    stops.forEach((s, i) => {
      if (!located(s.lng, s.lat)) return;
      const at: L.LatLngExpression = [s.lat, s.lng];
      points.push(at);
      L.marker(at, { title: s.place_name, icon: L.divIcon({ className: "map-pin", html: pin(dayColour(day), i + 1), iconSize: [28, 28], iconAnchor: [14, 14] }) })
        .bindTooltip(textOf(tooltip(day, i + 1, s.place_name)))
        .addTo(map);
    });
  }
  // The line joins the pins in order; shortlist ideas have no pin and are not part of the plan.
  if (points.length >= 2) L.polyline(points, { color: "#00694c", weight: 4, opacity: 0.7, dashArray: "6 8" }).addTo(map);
  if (points.length) map.fitBounds(L.latLngBounds(points), { padding: [32, 32], maxZoom: 15 });
  else map.setView([23.7, 121], 6);
  return map;
}
