import { useState } from "preact/hooks";
import { addStop } from "../../api/itinerary";
import { listPlaces } from "../../api/places";
import type { Place, Trip } from "../../api/types";
import { Link, useApp } from "../../app-context";
import { Dialog } from "../../components/Dialog";
import { ErrorNote } from "../../components/ErrorNote";
import { Icon } from "../../components/Icon";
import { useDebounced } from "../../components/useDebounced";
import { useLoad } from "../../components/useLoad";
import { useI18n, type MessageKey } from "../../i18n";
import type { Target } from "./context";

/** Picks places of the trip's group from the library and adds them, at the end, to one list. */
export function AddPlaceDialog(props: { trip: Trip; target: Target; count: number; onClose: () => void; onAdded: () => void }) {
  const { t } = useI18n();
  const { client } = useApp();
  const [q, setQ] = useState("");
  const search = useDebounced(q.trim());
  const [added, setAdded] = useState<string[]>([]);
  const [error, setError] = useState<unknown>(null);
  const places = useLoad(() => listPlaces(client!, { limit: 30, group_id: props.trip.group_id, q: search }), [client, search]);
  async function add(place: Place) {
    setError(null);
    try {
      await addStop(client!, props.trip.id, { place_id: place.id, day_number: props.target.day, order: props.count + added.length, ...(props.target.slotId ? { slot_id: props.target.slotId } : {}) });
      setAdded([...added, place.id]);
      props.onAdded();
    } catch (e) {
      setError(e);
    }
  }
  const where = props.target.day === 0 ? t("itinerary.shortlist") : t("itinerary.day", { n: props.target.day });
  return (
    <Dialog title={t("itinerary.addTo", { where })} onClose={props.onClose}>
      <label class="search">
        <Icon name="search" />
        <span class="sr-only">{t("places.search")}</span>
        <input type="search" placeholder={t("places.search")} value={q} onInput={(e) => setQ((e.target as HTMLInputElement).value)} />
      </label>
      <ErrorNote error={places.error || error} />
      {places.data && places.data.data.length === 0 && (
        <p class="muted">
          {t("itinerary.noPlaces")} <Link href="/places">{t("nav.places")}</Link>
        </p>
      )}
      <ul class="rows">
        {places.data?.data.map((p) => (
          <li class="row">
            <div class="grow">
              <strong>{p.name}</strong>
              <div class="muted small">{[p.category && t(`category.${p.category}` as MessageKey), p.city, p.country].filter(Boolean).join(" · ")}</div>
            </div>
            {added.includes(p.id) ? (
              <span class="badge">
                <Icon name="check" size={14} /> {t("itinerary.added")}
              </span>
            ) : (
              <button type="button" onClick={() => add(p)} aria-label={t("itinerary.addNamed", { name: p.name })}>
                <Icon name="plus" size={16} /> {t("common.add")}
              </button>
            )}
          </li>
        ))}
      </ul>
      <div class="actions">
        <button type="button" class="primary" onClick={props.onClose}>
          {t("common.done")}
        </button>
      </div>
    </Dialog>
  );
}
