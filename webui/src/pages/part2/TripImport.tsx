import { useState } from "preact/hooks";
import { createGroup, listGroups } from "../../api/groups";
import { importTrip } from "../../api/transfer";
import type { ImportResult } from "../../api/types2";
import { Link, useApp } from "../../app-context";
import { Dialog } from "../../components/Dialog";
import { ErrorNote, FieldError } from "../../components/ErrorNote";
import { Icon } from "../../components/Icon";
import { useLoad } from "../../components/useLoad";
import { useI18n } from "../../i18n";

/** The trips page's extra tools: import a trip document, and start another group. */
export function TripsTools({ onChanged }: { onChanged: () => void }) {
  const { t } = useI18n();
  const [open, setOpen] = useState<"import" | "group" | null>(null);
  return (
    <>
      <div class="toolbar">
        <button type="button" class="ghost" onClick={() => setOpen("import")}>
          <Icon name="upload" size={16} /> {t("import.title")}
        </button>
        <button type="button" class="ghost" onClick={() => setOpen("group")}>
          <Icon name="plus" size={16} /> {t("groups.new")}
        </button>
        <Link href="/events" class="button ghost">
          <Icon name="event" size={16} /> {t("events.title")}
        </Link>
      </div>
      {open === "import" && <ImportDialog onClose={() => setOpen(null)} onImported={onChanged} />}
      {open === "group" && <GroupDialog onClose={() => setOpen(null)} />}
    </>
  );
}

function ImportDialog(props: { onClose: () => void; onImported: () => void }) {
  const { t } = useI18n();
  const { client } = useApp();
  const groups = useLoad(() => listGroups(client!), [client]);
  const [groupId, setGroupId] = useState("");
  const [file, setFile] = useState<File | null>(null);
  const [error, setError] = useState<unknown>(null);
  const [badFile, setBadFile] = useState(false);
  const [result, setResult] = useState<ImportResult | null>(null);
  const [busy, setBusy] = useState(false);
  async function submit(e: Event) {
    e.preventDefault();
    if (!file) return;
    setError(null);
    setBadFile(false);
    let doc: unknown;
    try {
      doc = JSON.parse(await file.text());
    } catch {
      setBadFile(true);
      return;
    }
    setBusy(true);
    try {
      setResult(await importTrip(client!, doc, groupId || groups.data?.[0]?.id || ""));
      props.onImported();
    } catch (err) {
      setError(err);
    } finally {
      setBusy(false);
    }
  }
  return (
    <Dialog title={t("import.title")} onClose={props.onClose}>
      {result ? (
        <div>
          <p role="status" data-testid="import-result">
            {t("import.done", { reused: result.places_reused, total: result.places_total })}
            {result.dates_assigned && ` ${t("import.datesAssigned")}`}
          </p>
          <div class="actions">
            <Link href={`/trips/${result.id}`} class="button primary">
              {t("import.open")}
            </Link>
          </div>
        </div>
      ) : (
        <form class="form" onSubmit={submit}>
          <p class="muted small">{t("import.hint")}</p>
          <label>
            <span>{t("import.file")}</span>
            <input type="file" accept="application/json,.json" required onChange={(e) => setFile((e.target as HTMLInputElement).files?.[0] ?? null)} />
            {badFile && <span class="field-error" role="alert">{t("import.badFile")}</span>}
          </label>
          <label>
            <span>{t("import.group")}</span>
            <select name="group_id" value={groupId || groups.data?.[0]?.id} onChange={(e) => setGroupId((e.target as HTMLSelectElement).value)}>
              {groups.data?.map((g) => (
                <option value={g.id}>{g.name}</option>
              ))}
            </select>
            <FieldError error={error} field="group_id" />
          </label>
          <ErrorNote error={error} />
          <div class="actions">
            <button class="primary" type="submit" disabled={busy || !file}>
              {busy ? t("common.saving") : t("import.submit")}
            </button>
          </div>
        </form>
      )}
    </Dialog>
  );
}

function GroupDialog(props: { onClose: () => void }) {
  const { t } = useI18n();
  const { client } = useApp();
  const [name, setName] = useState("");
  const [error, setError] = useState<unknown>(null);
  const [made, setMade] = useState<string | null>(null);
  async function submit(e: Event) {
    e.preventDefault();
    setError(null);
    try {
      const g = await createGroup(client!, name.trim());
      setMade(g.name);
    } catch (err) {
      setError(err);
    }
  }
  return (
    <Dialog title={t("groups.new")} onClose={props.onClose}>
      {made ? (
        <>
          <p role="status">{t("groups.made", { name: made })}</p>
          <div class="actions">
            <Link href="/trips/new" class="button primary">
              {t("trips.new")}
            </Link>
          </div>
        </>
      ) : (
        <form class="form" onSubmit={submit}>
          <label>
            <span>{t("groups.name")}</span>
            <input value={name} required maxLength={100} onInput={(e) => setName((e.target as HTMLInputElement).value)} />
            <FieldError error={error} field="name" />
          </label>
          <ErrorNote error={error} />
          <div class="actions">
            <button class="primary" type="submit">
              {t("groups.create")}
            </button>
          </div>
        </form>
      )}
    </Dialog>
  );
}
