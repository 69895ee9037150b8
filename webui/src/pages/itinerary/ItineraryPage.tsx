import { useMemo, useState } from "preact/hooks";
import { listSlots, listStops, reorderStops, updateStop } from "../../api/itinerary";
import { getTrip } from "../../api/trips";
import type { Slot, StopRow, Trip } from "../../api/types";
import { Link, useApp } from "../../app-context";
import { ErrorNote } from "../../components/ErrorNote";
import { Icon } from "../../components/Icon";
import { useLoad } from "../../components/useLoad";
import { useI18n, type MessageKey } from "../../i18n";
import { allContainers, datePart, groupItinerary, planMove, type ContainerView, type MovePlan } from "../../itinerary/group";
import { TripTools } from "../part2/TripTools";
import { useMedia } from "../../components/useMedia";
import { AddBlockDialog } from "./AddBlockDialog";
import { DayMap } from "./DayMap";
import { AddPlaceDialog } from "./AddPlaceDialog";
import type { ItineraryActions, Target } from "./context";
import { DayCard, StopList } from "./DayCard";
import { NotesDialog } from "./NotesDialog";
import { useDragDrop } from "./useDragDrop";

interface Loaded {
  trip: Trip;
  rows: StopRow[];
  slots: Slot[];
}

export function ItineraryPage({ tripId }: { tripId: string }) {
  const { t, date } = useI18n();
  const { client } = useApp();
  // The three reads go out together; the stops of every day come from one list call.
  const loaded = useLoad<Loaded>(
    () => Promise.all([getTrip(client!, tripId), listStops(client!, tripId), listSlots(client!, tripId)]).then(([trip, rows, slots]) => ({ trip, rows, slots })),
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

  // Phones show one day at a time when asked (all by default); wide screens show every day
  // beside a map.
  const wide = useMedia("(min-width: 1000px)");
  const [dayTab, setDayTab] = useState(-1);
  const show = (day: number) => wide || dayTab === -1 || dayTab === day;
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
      if (plan.move) await updateStop(client!, tripId, plan.move.stopId, plan.move.body);
      if (plan.reorder.length) await reorderStops(client!, tripId, plan.reorder);
      for (const u of plan.updates) await updateStop(client!, tripId, u.stopId, { order: u.order });
    });
  }

  const move = (stopId: string, key: string, index: number) => void (view && applyPlan(planMove(view, stopId, key, index)));
  const drag = useDragDrop(move);

  function containerLabel(c: ContainerView): string {
    if (c.kind === "shortlist") return t("itinerary.shortlist");
    if (c.kind === "day") return t("itinerary.day", { n: c.day });
    return `${t("itinerary.day", { n: c.day })} · ${t(`slot.${c.slot!.slot_type}` as MessageKey)}`;
  }

  const actions: ItineraryActions = {
    tripId,
    canEdit,
    busy,
    containers: view ? allContainers(view) : [],
    drag,
    containerLabel,
    act: (fn) => void act(fn),
    move,
    addPlace: setAdding,
    addBlock: setAddingBlock,
    editNotes: setEditingNotes,
  };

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
          <TripTools trip={trip} />
          <Link href={`/trips/${tripId}/members`} class="button ghost">
            <Icon name="people" /> <span>{t("members.open")}</span>
          </Link>
          {busy && <span class="muted small" role="status">{t("common.saving")}</span>}
        </div>
      )}
      <ErrorNote error={loaded.error || error} />
      {view && !wide && (
        <div class="day-tabs" role="tablist" aria-label={t("itinerary.days")}>
          {[-1, 0, ...view.days.map((d) => d.day)].map((d) => (
            <button type="button" role="tab" aria-selected={dayTab === d} class={dayTab === d ? "on" : ""} onClick={() => setDayTab(d)}>
              {d === -1 ? t("itinerary.allDays") : d === 0 ? t("itinerary.shortlist") : t("itinerary.day", { n: d })}
            </button>
          ))}
        </div>
      )}
      {view && (
        <div class={wide ? "itinerary-layout" : ""}>
          <div class="itinerary">
            {show(0) && (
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
                <StopList c={view.shortlist} a={actions} />
              </section>
            )}
            {view.days.filter((d) => show(d.day)).map((d) => (
              <DayCard day={d} a={actions} />
            ))}
          </div>
          {wide && <DayMap view={view} />}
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
          onSave={async (notes) => {
            await updateStop(client!, tripId, editingNotes.id, { personal_notes: notes });
            setEditingNotes(null);
            loaded.reload();
          }}
        />
      )}
    </section>
  );
}
