import type { StopRow } from "../../api/types";
import { removeStop, updateStop } from "../../api/itinerary";
import { useApp } from "../../app-context";
import { Icon } from "../../components/Icon";
import { useI18n, type MessageKey } from "../../i18n";
import type { ContainerView } from "../../itinerary/group";
import type { ItineraryActions } from "./context";

/** One stop card: its name, marks, notes and, for editors, the controls that move or change it. */
export function StopItem({ stop, c, index, a }: { stop: StopRow; c: ContainerView; index: number; a: ItineraryActions }) {
  const { t } = useI18n();
  const { client } = useApp();
  const { dragging, dropHint } = a.drag;
  const hintBefore = dropHint?.key === c.key && dropHint.index === index;
  const hintAfter = dropHint?.key === c.key && dropHint.index === index + 1 && index === c.stops.length - 1;
  return (
    <li
      key={stop.id}
      class={`stop${dragging === stop.id ? " dragging" : ""}${hintBefore ? " drop-before" : ""}${hintAfter ? " drop-after" : ""}${stop.visited_at ? " visited" : ""}`}
      data-testid="stop"
      data-stop-name={stop.place_name}
      draggable={a.canEdit}
      {...a.drag.dragProps(stop.id)}
      {...a.drag.dropProps(c, index, true)}
    >
      {a.canEdit && (
        <span class="grip" aria-hidden="true" {...a.drag.gripProps(stop.id)}>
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
        {a.canEdit && (
          <div class="stop-tools">
            <button
              type="button"
              class={stop.visited_at ? "icon-btn visit on" : "icon-btn visit"}
              aria-pressed={!!stop.visited_at}
              aria-label={t("itinerary.visitedNamed", { name: stop.place_name })}
              title={t("itinerary.visited")}
              onClick={() => a.act(() => updateStop(client!, a.tripId, stop.id, { visited_at: stop.visited_at ? null : new Date().toISOString() }))}
            >
              <Icon name="visited" />
            </button>
            <button type="button" class="icon-btn" disabled={a.busy || index === 0} aria-label={t("itinerary.moveUp", { name: stop.place_name })} onClick={() => a.move(stop.id, c.key, index - 1)}>
              <Icon name="up" />
            </button>
            <button
              type="button"
              class="icon-btn"
              disabled={a.busy || index === c.stops.length - 1}
              aria-label={t("itinerary.moveDown", { name: stop.place_name })}
              onClick={() => a.move(stop.id, c.key, index + 1)}
            >
              <Icon name="down" />
            </button>
            <label class="compact-select">
              <Icon name="move" size={16} />
              <select
                aria-label={t("itinerary.moveTo", { name: stop.place_name })}
                value={c.key}
                disabled={a.busy}
                onChange={(e) => {
                  const key = (e.target as HTMLSelectElement).value;
                  const target = a.containers.find((x) => x.key === key);
                  if (target) a.move(stop.id, key, target.stops.length);
                }}
              >
                {a.containers.map((x) => (
                  <option value={x.key}>{a.containerLabel(x)}</option>
                ))}
              </select>
            </label>
            <button type="button" class="icon-btn" aria-label={t("itinerary.editNotes", { name: stop.place_name })} onClick={() => a.editNotes(stop)}>
              <Icon name="note" />
            </button>
            <button type="button" class="icon-btn" aria-label={t("itinerary.remove", { name: stop.place_name })} onClick={() => a.act(() => removeStop(client!, a.tripId, stop.id))}>
              <Icon name="trash" />
            </button>
          </div>
        )}
      </div>
    </li>
  );
}
