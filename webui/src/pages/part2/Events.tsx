import { useState } from "preact/hooks";
import { addEventToTrip, createEvent, deleteEvent, listEvents, tripEventMatches, updateEvent, type EventFields } from "../../api/events";
import { getTrip } from "../../api/trips";
import type { EventItem } from "../../api/types2";
import { Link, useApp } from "../../app-context";
import { Dialog } from "../../components/Dialog";
import { ErrorNote, FieldError } from "../../components/ErrorNote";
import { Icon } from "../../components/Icon";
import { useLoad } from "../../components/useLoad";
import { useI18n } from "../../i18n";
import { instantToWall, ownTimeZone, wallToInstant } from "../../lib/zoneTime";
import { TripHeader } from "./TripHeader";

function useWhen() {
  const { lang } = useI18n();
  return (iso: string | null) => (iso ? new Intl.DateTimeFormat(lang, { dateStyle: "medium", timeStyle: "short" }).format(new Date(iso)) : "");
}

export function EventsPage() {
  const { t } = useI18n();
  const { client } = useApp();
  const when = useWhen();
  const [upcoming, setUpcoming] = useState(true);
  const [category, setCategory] = useState("");
  const events = useLoad(() => listEvents(client!, { upcoming, category }), [client, upcoming, category]);
  const [editing, setEditing] = useState<EventItem | "new" | null>(null);
  const [confirm, setConfirm] = useState<string | null>(null);
  const [error, setError] = useState<unknown>(null);
  const categories = [...new Set((events.data?.data ?? []).map((e) => e.category).filter(Boolean))];
  return (
    <section class="page narrow">
      <div class="page-head">
        <h1 class="grow">{t("events.title")}</h1>
        <button type="button" class="primary" onClick={() => setEditing("new")}>
          <Icon name="plus" /> <span>{t("events.new")}</span>
        </button>
      </div>
      <div class="filters card">
        <label class="check">
          <input type="checkbox" checked={upcoming} onChange={() => setUpcoming(!upcoming)} /> <span>{t("events.upcoming")}</span>
        </label>
        <label>
          <span class="sr-only">{t("events.category")}</span>
          <input list="event-categories" placeholder={t("events.category")} aria-label={t("events.category")} value={category} onChange={(e) => setCategory((e.target as HTMLInputElement).value.trim())} />
          <datalist id="event-categories">
            {categories.map((c) => (
              <option value={c} />
            ))}
          </datalist>
        </label>
      </div>
      <ErrorNote error={events.error || error} />
      {events.loading && !events.data && <p class="muted">{t("common.loading")}</p>}
      {events.data && events.data.data.length === 0 && (
        <div class="empty card">
          <p>{t("events.empty")}</p>
        </div>
      )}
      <ul class="rows">
        {events.data?.data.map((ev) => (
          <li class="row" data-testid="event">
            <div class="grow">
              <strong>{ev.name}</strong>
              <div class="muted small">{[when(ev.start_time), ev.venue, ev.category].filter(Boolean).join(" · ")}</div>
            </div>
            <div class="row-tools">
              <button type="button" class="icon-btn" aria-label={t("events.edit", { name: ev.name })} onClick={() => setEditing(ev)}>
                <Icon name="edit" />
              </button>
              {confirm === ev.id ? (
                <button type="button" class="danger" onClick={() => deleteEvent(client!, ev.id).then(() => (setConfirm(null), events.reload()), setError)}>
                  {t("events.confirmDelete")}
                </button>
              ) : (
                <button type="button" class="icon-btn" aria-label={t("events.delete", { name: ev.name })} onClick={() => setConfirm(ev.id)}>
                  <Icon name="trash" />
                </button>
              )}
            </div>
          </li>
        ))}
      </ul>
      {editing && (
        <EventDialog
          event={editing === "new" ? null : editing}
          onClose={() => setEditing(null)}
          onSaved={() => {
            setEditing(null);
            events.reload();
          }}
        />
      )}
    </section>
  );
}

function EventDialog(props: { event: EventItem | null; onClose: () => void; onSaved: () => void }) {
  const { t } = useI18n();
  const { client } = useApp();
  const zone = ownTimeZone();
  const ev = props.event;
  const [f, setF] = useState({
    name: ev?.name ?? "",
    venue: ev?.venue ?? "",
    category: ev?.category ?? "",
    description: ev?.description ?? "",
    source_url: ev?.source_url ?? "",
    start: instantToWall(ev?.start_time, zone),
    end: instantToWall(ev?.end_time, zone),
    lat: ev?.lat ? String(ev.lat) : "",
    lng: ev?.lng ? String(ev.lng) : "",
  });
  const [error, setError] = useState<unknown>(null);
  const set = (k: keyof typeof f) => (e: Event) => setF({ ...f, [k]: (e.target as HTMLInputElement).value });
  async function submit(e: Event) {
    e.preventDefault();
    setError(null);
    const body: EventFields = {
      name: f.name.trim(),
      venue: f.venue.trim(),
      category: f.category.trim(),
      description: f.description,
      source_url: f.source_url.trim(),
      image_url: ev?.image_url ?? "",
      start_time: wallToInstant(f.start, zone),
      end_time: wallToInstant(f.end, zone),
      lat: f.lat && f.lng ? Number(f.lat) : null,
      lng: f.lat && f.lng ? Number(f.lng) : null,
    };
    try {
      if (ev) await updateEvent(client!, ev.id, body);
      else await createEvent(client!, body);
      props.onSaved();
    } catch (err) {
      setError(err);
    }
  }
  return (
    <Dialog title={ev ? t("events.editTitle") : t("events.newTitle")} onClose={props.onClose}>
      <form class="form" onSubmit={submit}>
        <label>
          <span>{t("events.name")}</span>
          <input value={f.name} required maxLength={200} onInput={set("name")} />
          <FieldError error={error} field="name" />
        </label>
        <div class="two">
          <label>
            <span>{t("events.venue")}</span>
            <input value={f.venue} maxLength={200} onInput={set("venue")} />
          </label>
          <label>
            <span>{t("events.category")}</span>
            <input value={f.category} maxLength={60} onInput={set("category")} />
          </label>
        </div>
        <p class="muted small">{t("todos.zone", { zone })}</p>
        <div class="two">
          <label>
            <span>{t("events.start")}</span>
            <input type="datetime-local" value={f.start} onInput={set("start")} />
          </label>
          <label>
            <span>{t("events.end")}</span>
            <input type="datetime-local" value={f.end} onInput={set("end")} />
          </label>
        </div>
        <div class="two">
          <label>
            <span>{t("placeForm.lat")}</span>
            <input inputMode="decimal" value={f.lat} onInput={set("lat")} />
          </label>
          <label>
            <span>{t("placeForm.lng")}</span>
            <input inputMode="decimal" value={f.lng} onInput={set("lng")} />
          </label>
        </div>
        <label>
          <span>{t("events.source")}</span>
          <input type="url" value={f.source_url} onInput={set("source_url")} />
        </label>
        <label>
          <span>{t("events.description")}</span>
          <textarea rows={3} maxLength={2000} value={f.description} onInput={set("description")} />
        </label>
        <ErrorNote error={error} />
        <div class="actions">
          <button type="button" class="ghost" onClick={props.onClose}>
            {t("common.cancel")}
          </button>
          <button class="primary" type="submit">
            {t("common.save")}
          </button>
        </div>
      </form>
    </Dialog>
  );
}

/** The events that happen near the trip's stops during the trip. */
export function TripEventsPage({ tripId }: { tripId: string }) {
  const { t } = useI18n();
  const { client } = useApp();
  const when = useWhen();
  const trip = useLoad(() => getTrip(client!, tripId), [client, tripId]);
  const [radius, setRadius] = useState(5000);
  const matches = useLoad(() => tripEventMatches(client!, tripId, radius), [client, tripId, radius]);
  const [added, setAdded] = useState<Record<string, number>>({});
  const [error, setError] = useState<unknown>(null);
  const canEdit = trip.data?.role !== "viewer";
  async function add(id: string, day: number | null) {
    setError(null);
    try {
      const r = await addEventToTrip(client!, id, tripId, day ?? undefined);
      setAdded({ ...added, [id]: r.day_number });
    } catch (e) {
      setError(e);
    }
  }
  return (
    <section class="page narrow">
      <TripHeader tripId={tripId} title={t("events.nearTrip")} tripTitle={trip.data?.title} />
      <div class="filters card">
        <label>
          <span>{t("events.radius")}</span>
          <select value={String(radius)} onChange={(e) => setRadius(Number((e.target as HTMLSelectElement).value))}>
            {[1000, 2000, 5000, 10000, 20000].map((r) => (
              <option value={String(r)}>{t("events.km", { n: r / 1000 })}</option>
            ))}
          </select>
        </label>
        <Link href="/events" class="button ghost">
          {t("events.all")}
        </Link>
      </div>
      <ErrorNote error={matches.error || error} />
      {matches.loading && !matches.data && <p class="muted">{t("common.loading")}</p>}
      {matches.data && matches.data.data.length === 0 && (
        <div class="empty card">
          <p>{t("events.noMatches")}</p>
        </div>
      )}
      <ul class="rows">
        {matches.data?.data.map((m) => (
          <li class="row" data-testid="event-match">
            <div class="grow">
              <strong>{m.event.name}</strong>
              <div class="muted small">{[when(m.event.start_time), m.event.venue].filter(Boolean).join(" · ")}</div>
              <div class="small">
                {t("events.near", { name: m.nearest_place_name, km: (m.distance_m / 1000).toFixed(1) })} · {t("events.score", { n: m.score.toFixed(1) })}
                {m.day_number !== null && ` · ${t("itinerary.day", { n: m.day_number })}`}
              </div>
            </div>
            {canEdit &&
              (added[m.event.id] ? (
                <Link href={`/trips/${tripId}`} class="badge">
                  <Icon name="check" size={14} /> {t("events.added", { n: added[m.event.id] })}
                </Link>
              ) : (
                <button type="button" class="small-btn" onClick={() => add(m.event.id, m.day_number)} aria-label={t("events.addNamed", { name: m.event.name })}>
                  <Icon name="plus" size={16} /> {t("events.add")}
                </button>
              ))}
          </li>
        ))}
      </ul>
    </section>
  );
}
