import { useMemo, useRef, useState } from "preact/hooks";
import type { Page, Place, Slot, StopRow, Trip } from "../api/types";
import { SLOT_TYPES } from "../api/types";
import { Link, useApp } from "../app";
import { Dialog } from "../components/Dialog";
import { ErrorNote } from "../components/ErrorNote";
import { Icon } from "../components/Icon";
import { useDebounced } from "../components/useDebounced";
import { useLoad } from "../components/useLoad";
import { useI18n, type MessageKey } from "../i18n";
import { allContainers, datePart, groupItinerary, planMove, type ContainerView, type ItineraryView, type MovePlan } from "../itinerary/group";

interface Loaded {
  trip: Trip;
  rows: StopRow[];
  slots: Slot[];
}

type Target = { day: number; slotId?: string };

export function ItineraryPage({ tripId }: { tripId: string }) {
  const { t, date } = useI18n();
  const { client } = useApp();
  // The three reads go out together; the stops of every day come from one list call.
  const loaded = useLoad<Loaded>(
    () =>
      Promise.all([
        client!.get<Trip>(`/api/trips/${tripId}`),
        client!.get<{ data: StopRow[] }>(`/api/trips/${tripId}/places`),
        client!.get<{ data: Slot[] }>(`/api/trips/${tripId}/slots`),
      ]).then(([trip, rows, slots]) => ({ trip, rows: rows.data, slots: slots.data })),
    [client, tripId],
  );
  const view = useMemo(
    () => (loaded.data ? groupItinerary(loaded.data.rows, loaded.data.slots, loaded.data.trip.start_date, loaded.data.trip.end_date) : null),
    [loaded.data],
  );
  const [error, setError] = useState<unknown>(null);
  const [busy, setBusy] = useState(false);
  const [adding, setAdding] = useState<Target | null>(null);
  const [addingBlock, setAddingBlock] = useState<number | null>(null);
  const [editingNotes, setEditingNotes] = useState<StopRow | null>(null);
  const [dragging, setDraggingState] = useState<string | null>(null);
  // Drag events arrive faster than renders: handlers read the ref, the state only styles.
  const dragRef = useRef<string | null>(null);
  const setDragging = (id: string | null) => {
    dragRef.current = id;
    setDraggingState(id);
  };
  const [dropHint, setDropHint] = useState<{ key: string; index: number } | null>(null);

  const trip = loaded.data?.trip;
  const canEdit = trip?.role !== "viewer";

  async function act(fn: () => Promise<unknown>) {
    setBusy(true);
    setError(null);
    try {
      await fn();
    } catch (e) {
      setError(e);
    } finally {
      setBusy(false);
      loaded.reload();
    }
  }

  async function applyPlan(plan: MovePlan | null) {
    if (!plan) return;
    await act(async () => {
      if (plan.move) await client!.put(`/api/trips/${tripId}/places/${plan.move.stopId}`, plan.move.body);
      if (plan.reorder.length) await client!.put(`/api/trips/${tripId}/places/reorder`, { items: plan.reorder });
      for (const u of plan.updates) await client!.put(`/api/trips/${tripId}/places/${u.stopId}`, { order: u.order });
    });
  }

  const move = (stopId: string, key: string, index: number) => view && applyPlan(planMove(view, stopId, key, index));

  function containerLabel(c: ContainerView): string {
    if (c.kind === "shortlist") return t("itinerary.shortlist");
    if (c.kind === "day") return t("itinerary.day", { n: c.day });
    return `${t("itinerary.day", { n: c.day })} · ${t(`slot.${c.slot!.slot_type}` as MessageKey)}`;
  }

  // A drop on a stop lands before or after it by the pointer's half; a drop on the list's
  // free space lands at its end.
  function dropProps(c: ContainerView, index: number, onItem: boolean) {
    const at = (e: DragEvent) => {
      if (!onItem) return index;
      const r = (e.currentTarget as HTMLElement).getBoundingClientRect();
      return e.clientY > r.top + r.height / 2 ? index + 1 : index;
    };
    return {
      onDragOver: (e: DragEvent) => {
        if (!dragRef.current) return;
        e.preventDefault();
        e.stopPropagation();
        const i = at(e);
        if (dropHint?.key !== c.key || dropHint.index !== i) setDropHint({ key: c.key, index: i });
      },
      onDrop: (e: DragEvent) => {
        e.preventDefault();
        e.stopPropagation();
        const id = dragRef.current ?? e.dataTransfer?.getData("text/plain");
        setDragging(null);
        setDropHint(null);
        if (!id) return;
        let i = at(e);
        // Positions count the stop itself; the move plan counts without it.
        const from = c.stops.findIndex((s) => s.id === id);
        if (from >= 0 && from < i) i -= 1;
        move(id, c.key, i);
      },
    };
  }

  function renderStop(stop: StopRow, c: ContainerView, index: number) {
    const containers = view ? allContainers(view) : [];
    const hintBefore = dropHint?.key === c.key && dropHint.index === index;
    const hintAfter = dropHint?.key === c.key && dropHint.index === index + 1 && index === c.stops.length - 1;
    return (
      <li
        key={stop.id}
        class={`stop${dragging === stop.id ? " dragging" : ""}${hintBefore ? " drop-before" : ""}${hintAfter ? " drop-after" : ""}${stop.visited_at ? " visited" : ""}`}
        data-testid="stop"
        data-stop-name={stop.place_name}
        draggable={canEdit}
        onDragStart={(e) => {
          e.dataTransfer?.setData("text/plain", stop.id);
          if (e.dataTransfer) e.dataTransfer.effectAllowed = "move";
          setDragging(stop.id);
        }}
        onDragEnd={() => {
          setDragging(null);
          setDropHint(null);
        }}
        {...dropProps(c, index, true)}
      >
        {canEdit && (
          <span class="grip" aria-hidden="true">
            <Icon name="grip" />
          </span>
        )}
        <div class="stop-main">
          <div class="stop-title">
            <span class="stop-name">{stop.place_name}</span>
            {stop.category && <span class="chip">{t(`category.${stop.category}` as MessageKey)}</span>}
            {stop.is_backup && <span class="chip muted">{t("itinerary.backup")}</span>}
            {stop.visited_at && (
              <span class="chip ok">
                <Icon name="check" size={12} /> {t("itinerary.visited")}
              </span>
            )}
          </div>
          {stop.personal_notes && <p class="stop-notes">{stop.personal_notes}</p>}
          {canEdit && (
            <div class="stop-tools">
              <button
                type="button"
                class={stop.visited_at ? "icon-btn visit on" : "icon-btn visit"}
                aria-pressed={!!stop.visited_at}
                aria-label={t("itinerary.visitedNamed", { name: stop.place_name })}
                title={t("itinerary.visited")}
                onClick={() => act(() => client!.put(`/api/trips/${tripId}/places/${stop.id}`, { visited_at: stop.visited_at ? null : new Date().toISOString() }))}
              >
                <Icon name="visited" />
              </button>
              <button type="button" class="icon-btn" disabled={busy || index === 0} aria-label={t("itinerary.moveUp", { name: stop.place_name })} onClick={() => move(stop.id, c.key, index - 1)}>
                <Icon name="up" />
              </button>
              <button
                type="button"
                class="icon-btn"
                disabled={busy || index === c.stops.length - 1}
                aria-label={t("itinerary.moveDown", { name: stop.place_name })}
                onClick={() => move(stop.id, c.key, index + 1)}
              >
                <Icon name="down" />
              </button>
              <label class="compact-select">
                <Icon name="move" size={16} />
                <select
                  aria-label={t("itinerary.moveTo", { name: stop.place_name })}
                  value={c.key}
                  disabled={busy}
                  onChange={(e) => {
                    const key = (e.target as HTMLSelectElement).value;
                    const target = containers.find((x) => x.key === key);
                    if (target) move(stop.id, key, target.stops.length);
                  }}
                >
                  {containers.map((x) => (
                    <option value={x.key}>{containerLabel(x)}</option>
                  ))}
                </select>
              </label>
              <button type="button" class="icon-btn" aria-label={t("itinerary.editNotes", { name: stop.place_name })} onClick={() => setEditingNotes(stop)}>
                <Icon name="note" />
              </button>
              <button type="button" class="icon-btn" aria-label={t("itinerary.remove", { name: stop.place_name })} onClick={() => act(() => client!.del(`/api/trips/${tripId}/places/${stop.id}`))}>
                <Icon name="trash" />
              </button>
            </div>
          )}
        </div>
      </li>
    );
  }

  function renderList(c: ContainerView) {
    const hintEnd = dropHint?.key === c.key && dropHint.index === c.stops.length && c.stops.length === 0;
    return (
      <ol key={c.key} class={`stops${hintEnd ? " drop-end" : ""}${dragging ? " droppable" : ""}`} data-container={c.key} aria-label={containerLabel(c)} {...dropProps(c, c.stops.length, false)}>
        {c.stops.map((s, i) => renderStop(s, c, i))}
        {c.stops.length === 0 && <li class="empty-drop muted small">{canEdit ? t("itinerary.dropHere") : t("itinerary.nothing")}</li>}
      </ol>
    );
  }

  function renderDay(day: ItineraryView["days"][number]) {
    return (
      <section key={day.day} class="day card" aria-labelledby={`day-${day.day}`} data-testid={`day-${day.day}`}>
        <header class="day-head">
          <h2 id={`day-${day.day}`}>
            {t("itinerary.day", { n: day.day })}
            {day.date && <span class="muted small"> · {date(day.date, true)}</span>}
          </h2>
          {canEdit && (
            <div class="day-tools">
              <button type="button" class="small-btn" onClick={() => setAdding({ day: day.day })}>
                <Icon name="plus" size={16} /> {t("itinerary.addPlace")}
              </button>
              <button type="button" class="small-btn ghost" onClick={() => setAddingBlock(day.day)}>
                <Icon name="clock" size={16} /> {t("itinerary.addBlock")}
              </button>
            </div>
          )}
        </header>
        {renderList(day.loose)}
        {day.blocks.map((b) => (
          <div class="block" key={b.key}>
            <header class="block-head">
              <Icon name="clock" size={16} />
              <strong>{t(`slot.${b.slot!.slot_type}` as MessageKey)}</strong>
              {(b.slot!.start_time || b.slot!.end_time) && (
                <span class="muted small">
                  {b.slot!.start_time}–{b.slot!.end_time}
                </span>
              )}
              {canEdit && (
                <span class="block-tools">
                  <button type="button" class="icon-btn" aria-label={t("itinerary.addPlaceTo", { name: t(`slot.${b.slot!.slot_type}` as MessageKey) })} onClick={() => setAdding({ day: day.day, slotId: b.slot!.id })}>
                    <Icon name="plus" size={16} />
                  </button>
                  <button type="button" class="icon-btn" aria-label={t("itinerary.removeBlock")} onClick={() => act(() => client!.del(`/api/trips/${tripId}/slots/${b.slot!.id}`))}>
                    <Icon name="trash" size={16} />
                  </button>
                </span>
              )}
            </header>
            {renderList(b)}
          </div>
        ))}
      </section>
    );
  }

  return (
    <section class="page">
      <div class="page-head">
        <Link href="/" class="icon-btn" aria-label={t("common.back")}>
          <Icon name="back" />
        </Link>
        <div class="grow">
          <h1>{trip?.title ?? t("common.loading")}</h1>
          {trip && (
            <p class="muted small">
              {trip.destination && `${trip.destination} · `}
              {date(datePart(trip.start_date))} – {date(datePart(trip.end_date))}
            </p>
          )}
        </div>
      </div>
      {trip && (
        <div class="toolbar">
          <Link href={`/trips/${tripId}/timeline`} class="button">
            <Icon name="map" /> <span>{t("itinerary.timeline")}</span>
          </Link>
          {canEdit && (
            <Link href={`/trips/${tripId}/edit`} class="button ghost">
              <Icon name="edit" /> <span>{t("itinerary.editTrip")}</span>
            </Link>
          )}
          {busy && <span class="muted small" role="status">{t("common.saving")}</span>}
        </div>
      )}
      <ErrorNote error={loaded.error || error} />
      {view && (
        <div class="itinerary">
          <section class="day card shortlist" aria-labelledby="shortlist-h" data-testid="shortlist">
            <header class="day-head">
              <h2 id="shortlist-h">{t("itinerary.shortlist")}</h2>
              {canEdit && (
                <button type="button" class="small-btn" onClick={() => setAdding({ day: 0 })}>
                  <Icon name="plus" size={16} /> {t("itinerary.addPlace")}
                </button>
              )}
            </header>
            <p class="muted small">{t("itinerary.shortlistHint")}</p>
            {renderList(view.shortlist)}
          </section>
          {view.days.map((d) => renderDay(d))}
        </div>
      )}
      {adding && trip && (
        <AddPlaceDialog
          trip={trip}
          target={adding}
          count={view ? (allContainers(view).find((c) => (adding.slotId ? c.slot?.id === adding.slotId : c.kind !== "block" && c.day === adding.day))?.stops.length ?? 0) : 0}
          onClose={() => setAdding(null)}
          onAdded={() => loaded.reload()}
        />
      )}
      {addingBlock !== null && <AddBlockDialog tripId={tripId} day={addingBlock} order={view?.days.find((d) => d.day === addingBlock)?.blocks.length ?? 0} onClose={() => setAddingBlock(null)} onAdded={() => loaded.reload()} />}
      {editingNotes && (
        <NotesDialog
          stop={editingNotes}
          onClose={() => setEditingNotes(null)}
          onSave={(notes) => {
            setEditingNotes(null);
            act(() => client!.put(`/api/trips/${tripId}/places/${editingNotes.id}`, { personal_notes: notes }));
          }}
        />
      )}
    </section>
  );
}

function AddPlaceDialog(props: { trip: Trip; target: Target; count: number; onClose: () => void; onAdded: () => void }) {
  const { t } = useI18n();
  const { client } = useApp();
  const [q, setQ] = useState("");
  const search = useDebounced(q.trim());
  const [added, setAdded] = useState<string[]>([]);
  const [error, setError] = useState<unknown>(null);
  const places = useLoad(
    () => client!.get<Page<Place>>(`/api/places?limit=30${props.trip.group_id ? `&group_id=${encodeURIComponent(props.trip.group_id)}` : ""}${search ? `&q=${encodeURIComponent(search)}` : ""}`),
    [client, search],
  );
  async function add(place: Place) {
    setError(null);
    try {
      const body: Record<string, unknown> = { place_id: place.id, day_number: props.target.day, order: props.count + added.length };
      if (props.target.slotId) body.slot_id = props.target.slotId;
      await client!.post(`/api/trips/${props.trip.id}/places`, body);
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

function AddBlockDialog(props: { tripId: string; day: number; order: number; onClose: () => void; onAdded: () => void }) {
  const { t } = useI18n();
  const { client } = useApp();
  const [slotType, setSlotType] = useState<string>("sightseeing");
  const [start, setStart] = useState("");
  const [end, setEnd] = useState("");
  const [error, setError] = useState<unknown>(null);
  async function submit(e: Event) {
    e.preventDefault();
    try {
      await client!.post(`/api/trips/${props.tripId}/slots`, { day_number: props.day, slot_type: slotType, start_time: start, end_time: end, order: props.order });
      props.onAdded();
      props.onClose();
    } catch (err) {
      setError(err);
    }
  }
  return (
    <Dialog title={t("itinerary.addBlockTo", { n: props.day })} onClose={props.onClose}>
      <form class="form" onSubmit={submit}>
        <label>
          <span>{t("itinerary.blockType")}</span>
          <select value={slotType} onChange={(e) => setSlotType((e.target as HTMLSelectElement).value)}>
            {SLOT_TYPES.map((s) => (
              <option value={s}>{t(`slot.${s}` as MessageKey)}</option>
            ))}
          </select>
        </label>
        <div class="two">
          <label>
            <span>{t("itinerary.from")}</span>
            <input type="time" value={start} onInput={(e) => setStart((e.target as HTMLInputElement).value)} />
          </label>
          <label>
            <span>{t("itinerary.to")}</span>
            <input type="time" value={end} onInput={(e) => setEnd((e.target as HTMLInputElement).value)} />
          </label>
        </div>
        <ErrorNote error={error} />
        <div class="actions">
          <button class="primary" type="submit">
            {t("common.add")}
          </button>
        </div>
      </form>
    </Dialog>
  );
}

function NotesDialog(props: { stop: StopRow; onClose: () => void; onSave: (notes: string) => void }) {
  const { t } = useI18n();
  const [notes, setNotes] = useState(props.stop.personal_notes ?? "");
  return (
    <Dialog title={t("itinerary.notesFor", { name: props.stop.place_name })} onClose={props.onClose}>
      <form
        class="form"
        onSubmit={(e) => {
          e.preventDefault();
          props.onSave(notes);
        }}
      >
        <label>
          <span>{t("itinerary.notes")}</span>
          <textarea rows={5} value={notes} onInput={(e) => setNotes((e.target as HTMLTextAreaElement).value)} />
        </label>
        <div class="actions">
          <button class="primary" type="submit">
            {t("common.save")}
          </button>
        </div>
      </form>
    </Dialog>
  );
}
