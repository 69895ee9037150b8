import { useState } from "preact/hooks";
import { addSlot } from "../../api/itinerary";
import { SLOT_TYPES } from "../../api/types";
import { useApp } from "../../app-context";
import { Dialog } from "../../components/Dialog";
import { ErrorNote } from "../../components/ErrorNote";
import { useI18n, type MessageKey } from "../../i18n";

export function AddBlockDialog(props: { tripId: string; day: number; order: number; onClose: () => void; onAdded: () => void }) {
  const { t } = useI18n();
  const { client } = useApp();
  const [slotType, setSlotType] = useState<string>("sightseeing");
  const [start, setStart] = useState("");
  const [end, setEnd] = useState("");
  const [error, setError] = useState<unknown>(null);
  async function submit(e: Event) {
    e.preventDefault();
    try {
      await addSlot(client!, props.tripId, { day_number: props.day, slot_type: slotType, start_time: start, end_time: end, order: props.order });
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
