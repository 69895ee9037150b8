import { removeSlot } from "../../api/itinerary";
import { useApp } from "../../app-context";
import { Icon } from "../../components/Icon";
import { useI18n, type MessageKey } from "../../i18n";
import type { ContainerView, ItineraryView } from "../../itinerary/group";
import type { ItineraryActions } from "./context";
import { StopItem } from "./StopItem";

/** The ordered stops of one list (a day's loose stops, a time block or the shortlist). */
export function StopList({ c, a }: { c: ContainerView; a: ItineraryActions }) {
  const { t } = useI18n();
  const { dragging, dropHint } = a.drag;
  const hintEnd = dropHint?.key === c.key && dropHint.index === c.stops.length && c.stops.length === 0;
  return (
    <ol key={c.key} class={`stops${hintEnd ? " drop-end" : ""}${dragging ? " droppable" : ""}`} data-container={c.key} aria-label={a.containerLabel(c)} {...a.drag.dropProps(c, c.stops.length, false)}>
      {c.stops.map((s, i) => (
        <StopItem stop={s} c={c} index={i} a={a} />
      ))}
      {c.stops.length === 0 && <li class="empty-drop muted small">{a.canEdit ? t("itinerary.dropHere") : t("itinerary.nothing")}</li>}
    </ol>
  );
}

/** One day: its loose stops, then its time blocks with theirs. */
export function DayCard({ day, a }: { day: ItineraryView["days"][number]; a: ItineraryActions }) {
  const { t, date } = useI18n();
  const { client } = useApp();
  return (
    // A stop dropped anywhere on the card that no list catches lands at the end of the day.
    <section key={day.day} class="day card" aria-labelledby={`day-${day.day}`} data-testid={`day-${day.day}`} {...(a.canEdit ? a.drag.dropProps(day.loose, day.loose.stops.length, false) : {})}>
      <header class="day-head">
        <h2 id={`day-${day.day}`}>
          {t("itinerary.day", { n: day.day })}
          {day.date && <span class="muted small"> · {date(day.date, true)}</span>}
        </h2>
        {a.canEdit && (
          <div class="day-tools">
            <button type="button" class="small-btn" onClick={() => a.addPlace({ day: day.day })}>
              <Icon name="plus" size={16} /> {t("itinerary.addPlace")}
            </button>
            <button type="button" class="small-btn ghost" onClick={() => a.addBlock(day.day)}>
              <Icon name="clock" size={16} /> {t("itinerary.addBlock")}
            </button>
          </div>
        )}
      </header>
      <StopList c={day.loose} a={a} />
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
            {a.canEdit && (
              <span class="block-tools">
                <button type="button" class="icon-btn" aria-label={t("itinerary.addPlaceTo", { name: t(`slot.${b.slot!.slot_type}` as MessageKey) })} onClick={() => a.addPlace({ day: day.day, slotId: b.slot!.id })}>
                  <Icon name="plus" size={16} />
                </button>
                <button type="button" class="icon-btn" aria-label={t("itinerary.removeBlock")} onClick={() => a.act(() => removeSlot(client!, a.tripId, b.slot!.id))}>
                  <Icon name="trash" size={16} />
                </button>
              </span>
            )}
          </header>
          <StopList c={b} a={a} />
        </div>
      ))}
    </section>
  );
}
