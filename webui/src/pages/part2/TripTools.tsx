import { useState } from "preact/hooks";
import { downloadTrip, type ExportKind } from "../../api/transfer";
import type { Trip } from "../../api/types";
import { Link, useApp } from "../../app-context";
import { ErrorNote } from "../../components/ErrorNote";
import { Icon } from "../../components/Icon";
import { useI18n } from "../../i18n";

/** The trip page's links to its photos, to-dos and events, and its downloads. */
export function TripTools({ trip }: { trip: Trip }) {
  const { t } = useI18n();
  const { client } = useApp();
  const [error, setError] = useState<unknown>(null);
  const [open, setOpen] = useState(false);
  const get = (kind: ExportKind) => {
    setError(null);
    downloadTrip(client!, trip.id, kind, trip.title).catch(setError);
  };
  return (
    <>
      <Link href={`/trips/${trip.id}/photos`} class="button ghost">
        <Icon name="camera" /> <span>{t("photos.title")}</span>
      </Link>
      <Link href={`/trips/${trip.id}/todos`} class="button ghost">
        <Icon name="todo" /> <span>{t("todos.title")}</span>
      </Link>
      <Link href={`/trips/${trip.id}/events`} class="button ghost">
        <Icon name="event" /> <span>{t("events.nearTrip")}</span>
      </Link>
      <div class="menu">
        <button type="button" class="ghost" aria-expanded={open} onClick={() => setOpen(!open)}>
          <Icon name="download" /> <span>{t("export.title")}</span>
        </button>
        {open && (
          <div class="menu-list" role="group" aria-label={t("export.title")}>
            <button type="button" onClick={() => get("json")}>{t("export.json")}</button>
            <button type="button" onClick={() => get("ics")}>{t("export.ics")}</button>
            <button type="button" onClick={() => get("gpx")}>{t("export.gpx")}</button>
          </div>
        )}
      </div>
      <ErrorNote error={error} />
    </>
  );
}
