import { useState } from "preact/hooks";
import type { StopRow } from "../../api/types";
import { Dialog } from "../../components/Dialog";
import { useI18n } from "../../i18n";

export function NotesDialog(props: { stop: StopRow; onClose: () => void; onSave: (notes: string) => void }) {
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
