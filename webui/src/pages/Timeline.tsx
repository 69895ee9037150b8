import { useEffect, useMemo, useRef } from "preact/hooks";
import { listSlots, listStops } from "../api/itinerary";
import { listTripPhotos } from "../api/photos";
import { getTrip } from "../api/trips";
import type { StopRow } from "../api/types";
import type { Photo } from "../api/types2";
import { groupItinerary, type ContainerView } from "../itinerary/group";
import { dayColour, drawStops } from "../lib/stopMap";
import { Link, useApp } from "../app-context";
import { ErrorNote } from "../components/ErrorNote";
import { Icon } from "../components/Icon";
import { useLoad } from "../components/useLoad";
import { useI18n, type MessageKey } from "../i18n";

export function TimelinePage({ tripId }: { tripId: string }) {
  const { t, date } = useI18n();
  const { client } = useApp();
  // The list and the pins come from the same itinerary as the trip page, so their numbers agree.
  const loaded = useLoad(
    () =>
      Promise.all([getTrip(client!, tripId), listStops(client!, tripId), listSlots(client!, tripId), listTripPhotos(client!, tripId, 1, 200).then((r) => r.data ?? [], () => [] as Photo[])]).then(
        ([trip, rows, slots, photos]) => ({ trip, view: groupItinerary(rows, slots, trip.start_date, trip.end_date), photos }),
      ),
    [client, tripId],
  );
  const mapEl = useRef<HTMLDivElement>(null);
  const photosAt = useMemo(() => {
    const m = new Map<string, Photo[]>();
    for (const p of loaded.data?.photos ?? []) if (p.place_id) m.set(p.place_id, [...(m.get(p.place_id) ?? []), p]);
    return m;
  }, [loaded.data]);
  const days = loaded.data?.view.days ?? [];
  const stopsOf = (d: (typeof days)[number]) => [d.loose, ...d.blocks].flatMap((c) => c.stops);
  const placed = new Set(days.flatMap((d) => stopsOf(d).map((s) => s.place_id)));
  const unplaced = (loaded.data?.photos ?? []).filter((p) => !p.place_id || !placed.has(p.place_id));

  useEffect(() => {
    if (!loaded.data || !mapEl.current) return;
    const map = drawStops(mapEl.current, loaded.data.view.days.map((d) => ({ day: d.day, stops: stopsOf(d) })), (day, n, name) => `${t("itinerary.day", { n: day })} · ${n}. ${name}`);
    return () => map.remove();
  }, [loaded.data]);

  const thumbs = (photos: Photo[] | undefined) =>
    photos && photos.length > 0 ? (
      <div class="tl-photos">
        {photos.map((ph) => (ph.media_type === "photo" && ph.thumbnail_url ? <img src={client!.url(ph.thumbnail_url)} alt="" loading="lazy" data-testid="tl-photo" /> : <span class="video-thumb small" data-testid="tl-photo"><Icon name="play" size={16} /></span>))}
      </div>
    ) : null;

  const stopItem = (s: StopRow, n: number) => (
    <li class={s.visited_at ? "visited" : ""} data-testid="tl-stop" data-stop-name={s.place_name}>
      <span class="tl-num" style={{ background: dayColour(s.day_number) }}>{n}</span>
      <strong>{s.place_name}</strong>
      {s.category && <span class="chip">{t(`category.${s.category}` as MessageKey)}</span>}
      {s.visited_at && (
        <span class="chip ok">
          <Icon name="check" size={12} /> {t("itinerary.visited")}
        </span>
      )}
      {s.personal_notes && <p class="stop-notes">{s.personal_notes}</p>}
      {thumbs(photosAt.get(s.place_id))}
    </li>
  );

  const trip = loaded.data?.trip;
  return (
    <section class="page">
      <div class="page-head">
        <Link href={`/trips/${tripId}`} class="icon-btn" aria-label={t("common.back")}>
          <Icon name="back" />
        </Link>
        <div class="grow">
          <h1>{trip?.title ?? t("common.loading")}</h1>
          <p class="muted small">{t("timeline.title")}</p>
        </div>
      </div>
      <ErrorNote error={loaded.error} />
      <div class="timeline-layout">
        <div class="map" ref={mapEl} role="region" aria-label={t("timeline.map")} data-testid="map" />
        {loaded.data && (
          <ol class="timeline">
            {days.every((d) => stopsOf(d).length === 0) && <li class="muted">{t("timeline.empty")}</li>}
            {days
              .filter((d) => stopsOf(d).length > 0)
              .map((day) => {
                let n = 0;
                const list = (c: ContainerView) => <ol class="tl-places">{c.stops.map((s) => stopItem(s, ++n))}</ol>;
                return (
                  <li class="tl-day" data-testid={`tl-day-${day.day}`}>
                    <h2>
                      <span class="dot" style={{ background: dayColour(day.day) }} />
                      {t("itinerary.day", { n: day.day })}
                      {day.date && <span class="muted small"> · {date(day.date, true)}</span>}
                    </h2>
                    {list(day.loose)}
                    {day.blocks.map((b) => (
                      <div class="tl-block">
                        <h3 class="block-head">
                          <Icon name="clock" size={14} /> {t(`slot.${b.slot!.slot_type}` as MessageKey)}
                          {(b.slot!.start_time || b.slot!.end_time) && (
                            <span class="muted small">
                              {" "}
                              {b.slot!.start_time}–{b.slot!.end_time}
                            </span>
                          )}
                        </h3>
                        {list(b)}
                      </div>
                    ))}
                  </li>
                );
              })}
            {unplaced.length > 0 && (
              <li class="tl-day" data-testid="tl-unplaced">
                <h2>{t("photos.unplaced")}</h2>
                {thumbs(unplaced)}
              </li>
            )}
          </ol>
        )}
      </div>
    </section>
  );
}
