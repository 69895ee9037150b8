// What this device keeps for the current server: the trips readable without a connection, the
// edits waiting to be sent, and the ones the server refused, each said in words.
import { useEffect, useState } from "preact/hooks";
import { Link, useApp } from "../../app-context";
import { Icon } from "../../components/Icon";
import { useI18n, type I18n, type MessageKey } from "../../i18n";
import { OfflineStore, type QueuedEdit, type RecentTrip } from "../../offline/store";
import { useOffline } from "../../offline/useOffline";
import { PageHead } from "./shared";

export function describeEdit(t: I18n["t"], e: QueuedEdit): string {
  const name = e.label.name || t("offline.unnamed");
  const what = e.label.what === "move" && e.label.day === undefined ? "moveAny" : e.label.what === "move" && e.label.day === 0 ? "moveShortlist" : e.label.what;
  return t(`offline.what.${what}` as MessageKey, { name, day: e.label.day ?? 0 });
}

export function refusalText(t: I18n["t"], e: QueuedEdit): string {
  const r = e.refusal;
  if (!r) return "";
  if (r.code === "STOP_GONE" || r.message === "trip place not found") return t("offline.refused.gone");
  if (r.message === "day is outside the trip's dates") return t("offline.refused.outside");
  if (r.code === "DEPENDS_ON_REFUSED") return t("offline.refused.depends");
  return t("offline.refused.other", { message: r.message });
}

export function EditList({ edits, refused }: { edits: QueuedEdit[]; refused?: boolean }) {
  const { t, when } = useI18n();
  const { client } = useOffline();
  return (
    <ul class="rows" data-testid={refused ? "refused-edits" : "waiting-edits"}>
      {edits.map((e) => (
        <li class="row" data-testid={refused ? "refused-edit" : "waiting-edit"}>
          <Icon name={refused ? "close" : "clock"} />
          <div class="grow">
            <span>{describeEdit(t, e)}</span>
            {refused && <div class="small refusal">{refusalText(t, e)}</div>}
            <div class="muted small">{when(e.createdAt)}</div>
          </div>
          {refused && (
            <button type="button" class="small-btn" onClick={() => client?.dismiss(e.seq!)}>
              {t("offline.dismiss")}
            </button>
          )}
        </li>
      ))}
    </ul>
  );
}

export function OfflinePage() {
  const { t, when } = useI18n();
  const { server } = useApp();
  const { status, client } = useOffline();
  const [trips, setTrips] = useState<RecentTrip[] | null>(null);
  useEffect(() => {
    if (!server) return;
    let store: OfflineStore | null = null;
    OfflineStore.open(server.id)
      .then(async (s) => {
        store = s;
        setTrips(await s.recentTrips());
      })
      .catch(() => setTrips([]))
      .finally(() => store?.close());
  }, [server?.id, status.waiting.length]);
  return (
    <section class="page narrow">
      <PageHead title={t("offline.title")} back="/people" />
      <p class="muted">{t("offline.intro")}</p>
      <div class="card">
        <h2>{t("offline.state")}</h2>
        <p role="status">{status.offline ? t("offline.isOffline") : t("offline.isOnline")}</p>
        {status.waiting.length > 0 && (
          <button type="button" onClick={() => client?.kick()} disabled={status.replaying}>
            {status.replaying ? t("offline.sending") : t("offline.sendNow")}
          </button>
        )}
      </div>
      {status.refused.length > 0 && (
        <div class="card">
          <h2>{t("offline.refusedTitle")}</h2>
          <EditList edits={status.refused} refused />
        </div>
      )}
      <div class="card">
        <h2>{t("offline.waitingTitle", { n: status.waiting.length })}</h2>
        {status.waiting.length === 0 ? <p class="muted">{t("offline.nothingWaiting")}</p> : <EditList edits={status.waiting} />}
      </div>
      <div class="card">
        <h2>{t("offline.kept")}</h2>
        {trips?.length === 0 && <p class="muted">{t("offline.noneKept")}</p>}
        <ul class="rows">
          {trips?.map((trip) => (
            <li class="row">
              <Icon name="trips" />
              <div class="grow">
                <Link href={`/trips/${trip.tripId}`}>{trip.title || trip.tripId}</Link>
                <div class="muted small">{t("offline.openedAt", { when: when(trip.openedAt) })}</div>
              </div>
            </li>
          ))}
        </ul>
      </div>
    </section>
  );
}
