import { useState } from "preact/hooks";
import { ErrorNote } from "../../components/ErrorNote";
import type { StopRow } from "../../api/types";
import { Dialog } from "../../components/Dialog";
import { useI18n } from "../../i18n";

export function NotesDialog(props: { stop: StopRow; onClose: () => void; onSave: (notes: string) => Promise<unknown> }) {
  const { t } = useI18n();
  const [notes, setNotes] = useState(props.stop.personal_notes ?? "");
  const [error, setError] = useState<unknown>(null);
  const [busy, setBusy] = useState(false);
  return (
    <Dialog title={t("itinerary.notesFor", { name: props.stop.place_name })} onClose={props.onClose}>
      <form
        class="form"
        onSubmit={(e) => {
          e.preventDefault();
          setBusy(true);
          setError(null);
          // Closed by the page only when the save went through; a refusal keeps the text here.
          props.onSave(notes).catch(setError).finally(() => setBusy(false));
        }}
      >
        <label>
          <span>{t("itinerary.notes")}</span>
          <textarea rows={5} value={notes} onInput={(e) => setNotes((e.target as HTMLTextAreaElement).value)} />
        </label>
        <ErrorNote error={error} />
        <div class="actions">
          <button class="primary" type="submit" disabled={busy}>
            {t("common.save")}
          </button>
        </div>
      </form>
    </Dialog>
  );
}
