import L from "leaflet";
import { useEffect, useRef } from "preact/hooks";
import { getTimeline } from "../api/itinerary";
import { Link, useApp } from "../app-context";
import { ErrorNote } from "../components/ErrorNote";
import { Icon } from "../components/Icon";
import { useLoad } from "../components/useLoad";
import { useI18n, type MessageKey } from "../i18n";

const DAY_COLOURS = ["#00694c", "#b4532a", "#3b5ba5", "#8a3f8f", "#9a7b00", "#2f7d8c", "#a33b4f"];
export const dayColour = (day: number) => (day === 0 ? "#6b6b6b" : DAY_COLOURS[(day - 1) % DAY_COLOURS.length]);

// (0, 0) is how the library writes "no coordinates"; such stops stay off the map.
const located = (lng: number, lat: number) => !(lng === 0 && lat === 0);

// Map content is built as elements, never as HTML text: a place's name stays text, and the
// colour is set through the style object, since the page's policy refuses style attributes.
function pin(colour: string, n: number): HTMLElement {
  const el = document.createElement("span");
  el.style.background = colour;
  el.textContent = String(n);
  return el;
}

function textOf(text: string): HTMLElement {
  const el = document.createElement("span");
  el.textContent = text;
  return el;
}

export function TimelinePage({ tripId }: { tripId: string }) {
  const { t, date } = useI18n();
  const { client } = useApp();
  const timeline = useLoad(() => getTimeline(client!, tripId), [client, tripId]);
  const mapEl = useRef<HTMLDivElement>(null);

  useEffect(() => {
    const data = timeline.data;
    if (!data || !mapEl.current) return;
    const map = L.map(mapEl.current, { scrollWheelZoom: false });
    map.attributionControl.setPrefix('<a href="https://leafletjs.com">Leaflet</a>');
    L.tileLayer("https://tile.openstreetmap.org/{z}/{x}/{y}.png", {
      maxZoom: 19,
      attribution: '&copy; <a href="https://www.openstreetmap.org/copyright">OpenStreetMap</a>',
    }).addTo(map);
    const points: L.LatLngExpression[] = [];
    let n = 0;
    for (const day of data.days) {
      if (day.day_number === 0) continue;
      for (const p of day.places ?? []) {
        n++;
        if (!located(p.place.lng, p.place.lat)) continue;
        const at: L.LatLngExpression = [p.place.lat, p.place.lng];
        points.push(at);
        L.marker(at, {
          title: p.place.name,
          icon: L.divIcon({
            className: "map-pin",
            html: pin(dayColour(day.day_number), n),
            iconSize: [28, 28],
            iconAnchor: [14, 14],
          }),
        })
          .bindTooltip(textOf(`${t("itinerary.day", { n: day.day_number })} · ${p.place.name}`))
          .addTo(map);
      }
    }
    // The line joins the pins in order; the server's route also passes through shortlist ideas,
    // which have no pin and are not part of the plan.
    if (points.length >= 2) L.polyline(points, { color: "#00694c", weight: 4, opacity: 0.7, dashArray: "6 8" }).addTo(map);
    if (points.length) map.fitBounds(L.latLngBounds(points), { padding: [32, 32], maxZoom: 15 });
    else map.setView([23.7, 121], 6);
    return () => map.remove();
  }, [timeline.data]);

  const data = timeline.data;
  return (
    <section class="page">
      <div class="page-head">
        <Link href={`/trips/${tripId}`} class="icon-btn" aria-label={t("common.back")}>
          <Icon name="back" />
        </Link>
        <div class="grow">
          <h1>{data?.trip.title ?? t("common.loading")}</h1>
          <p class="muted small">{t("timeline.title")}</p>
        </div>
      </div>
      <ErrorNote error={timeline.error} />
      <div class="timeline-layout">
        <div class="map" ref={mapEl} role="region" aria-label={t("timeline.map")} data-testid="map" />
        {data && (
          <ol class="timeline">
            {data.days.length === 0 && <li class="muted">{t("timeline.empty")}</li>}
            {data.days.map((day) => (
              <li class="tl-day" data-testid={`tl-day-${day.day_number}`}>
                <h2>
                  <span class="dot" style={{ background: dayColour(day.day_number) }} />
                  {day.day_number === 0 ? t("itinerary.shortlist") : t("itinerary.day", { n: day.day_number })}
                  {day.day_number > 0 && day.date && <span class="muted small"> · {date(day.date, true)}</span>}
                </h2>
                <ol class="tl-places">
                  {(day.places ?? []).map((p) => (
                    <li class={p.visited_at ? "visited" : ""}>
                      <strong>{p.place.name}</strong>
                      {p.place.category && <span class="chip">{t(`category.${p.place.category}` as MessageKey)}</span>}
                      {p.visited_at && (
                        <span class="chip ok">
                          <Icon name="check" size={12} /> {t("itinerary.visited")}
                        </span>
                      )}
                      {p.personal_notes && <p class="stop-notes">{p.personal_notes}</p>}
                    </li>
                  ))}
                </ol>
                {day.photos && day.photos.length > 0 && (
                  <div class="tl-photos">
                    {day.photos.map((ph) => (ph.thumbnail_url ? <img src={client!.url(ph.thumbnail_url)} alt="" loading="lazy" /> : null))}
                  </div>
                )}
              </li>
            ))}
          </ol>
        )}
      </div>
    </section>
  );
}
