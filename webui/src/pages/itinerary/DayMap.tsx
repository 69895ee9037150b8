import { useEffect, useRef } from "preact/hooks";
import { useI18n } from "../../i18n";
import type { ItineraryView } from "../../itinerary/group";
import { drawStops } from "../../lib/stopMap";

/** The map beside the days on a wide screen, redrawn when the plan changes. */
export function DayMap({ view }: { view: ItineraryView }) {
  const { t } = useI18n();
  const el = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!el.current) return;
    const map = drawStops(el.current, view.days.map((d) => ({ day: d.day, stops: [d.loose, ...d.blocks].flatMap((c) => c.stops) })), (day, n, name) => `${t("itinerary.day", { n: day })} · ${n}. ${name}`);
    return () => map.remove();
  }, [view]);
  return <div class="map day-map" ref={el} role="region" aria-label={t("timeline.map")} data-testid="itinerary-map" />;
}
