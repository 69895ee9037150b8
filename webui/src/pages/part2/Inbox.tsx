import { useEffect, useState } from "preact/hooks";
import { listGroups } from "../../api/groups";
import { createInboxItem, deleteInboxItem, listInbox, ratePlace, updateInboxItem } from "../../api/inbox";
import type { InboxItem } from "../../api/types2";
import { useApp } from "../../app-context";
import { ErrorNote } from "../../components/ErrorNote";
import { Icon } from "../../components/Icon";
import { useLoad } from "../../components/useLoad";
import { useI18n } from "../../i18n";
import { fileShareOnce, sharedItem } from "../../lib/share";
import { PlaceDialog, type PlaceDraft } from "../PlaceDialog";

/** /share: files what was shared into the inbox, then shows the inbox. */
export function SharePage() {
  const { t } = useI18n();
  const { client, navigate } = useApp();
  const [error, setError] = useState<unknown>(null);
  useEffect(() => {
    const item = sharedItem(new URLSearchParams(location.search));
    if (!item) return navigate("/inbox", true);
    fileShareOnce(location.search, sessionStorage, () => createInboxItem(client!, { ...item, kind: "share" })).then(() => navigate("/inbox?shared=1", true), setError);
  }, []);
  return (
    <section class="page narrow">
      <h1>{t("inbox.sharing")}</h1>
      {!error && <p class="muted">{t("common.saving")}</p>}
      <ErrorNote error={error} />
    </section>
  );
}

const RATINGS = [1, 2, 3, 4, 5];

export function InboxPage() {
  const { t, lang } = useI18n();
  const { client } = useApp();
  const [status, setStatus] = useState<"pending" | "done" | "">("pending");
  const items = useLoad(() => listInbox(client!, status || undefined), [client, status]);
  const groups = useLoad(() => listGroups(client!), [client]);
  const [making, setMaking] = useState<{ item: InboxItem; draft: PlaceDraft } | null>(null);
  const [error, setError] = useState<unknown>(null);
  const [rated, setRated] = useState<Record<string, number>>({});
  const justShared = new URLSearchParams(location.search).has("shared");
  const when = (iso: string) => new Intl.DateTimeFormat(lang, { dateStyle: "medium", timeStyle: "short" }).format(new Date(iso));

  async function act(fn: () => Promise<unknown>) {
    setError(null);
    try {
      await fn();
      items.reload();
    } catch (e) {
      setError(e);
    }
  }
  const placeOf = (it: InboxItem) => (typeof it.result?.place_id === "string" ? (it.result.place_id as string) : null);

  return (
    <section class="page narrow">
      <div class="page-head">
        <h1 class="grow">{t("inbox.title")}</h1>
      </div>
      {justShared && (
        <p class="notice" role="status">
          {t("inbox.filed")}
        </p>
      )}
      <div class="segmented" role="radiogroup" aria-label={t("inbox.show")}>
        {(["pending", "done", ""] as const).map((s) => (
          <button type="button" role="radio" aria-checked={status === s} class={status === s ? "on" : ""} onClick={() => setStatus(s)}>
            {t(s === "pending" ? "inbox.pending" : s === "done" ? "inbox.done" : "inbox.all")}
          </button>
        ))}
      </div>
      <ErrorNote error={items.error || error} />
      {items.loading && !items.data && <p class="muted">{t("common.loading")}</p>}
      {items.data && items.data.length === 0 && (
        <div class="empty card">
          <p>{t("inbox.empty")}</p>
        </div>
      )}
      <ul class="rows">
        {items.data?.map((it) => {
          const place = placeOf(it);
          return (
            <li class="row inbox-item" data-testid="inbox-item">
              <div class="grow">
                {it.note && <strong class="inbox-note">{it.note}</strong>}
                {it.url && (
                  <a class="inbox-url small" href={it.url} target="_blank" rel="noopener noreferrer">
                    {it.url}
                  </a>
                )}
                <div class="muted small">
                  {when(it.created_at)}
                  {it.status === "done" && ` · ${t("inbox.doneMark")}`}
                </div>
                {place && (
                  <div class="rating" role="group" aria-label={t("inbox.rate")}>
                    {RATINGS.map((n) => (
                      <button type="button" class={(rated[it.id] ?? 0) >= n ? "icon-btn on" : "icon-btn"} aria-pressed={(rated[it.id] ?? 0) >= n} aria-label={t("inbox.rateN", { n })} onClick={() => act(async () => {
                        await ratePlace(client!, place, n);
                        setRated({ ...rated, [it.id]: n });
                      })}>
                        <Icon name="heart" size={16} />
                      </button>
                    ))}
                  </div>
                )}
              </div>
              <div class="row-tools">
                {!place && it.status !== "done" && (
                  <button type="button" class="small-btn" onClick={() => setMaking({ item: it, draft: { name: it.note.split("\n")[0] ?? "", link: it.url, notes: it.note.split("\n").slice(1).join("\n") } })}>
                    <Icon name="places" size={16} /> {t("inbox.makePlace")}
                  </button>
                )}
                {it.status !== "done" && (
                  <button type="button" class="small-btn ghost" onClick={() => act(() => updateInboxItem(client!, it.id, { status: "done" }))}>
                    <Icon name="check" size={16} /> {t("inbox.markDone")}
                  </button>
                )}
                <button type="button" class="icon-btn" aria-label={t("inbox.delete")} onClick={() => act(() => deleteInboxItem(client!, it.id))}>
                  <Icon name="trash" />
                </button>
              </div>
            </li>
          );
        })}
      </ul>
      {making && groups.data && (
        <PlaceDialog
          initial={making.draft}
          groups={groups.data}
          onClose={() => setMaking(null)}
          onSaved={(place) => {
            const item = making.item;
            setMaking(null);
            // The item keeps the place it became, so its rating stays at hand; the list then
            // shows every item, the done one included.
            setError(null);
            updateInboxItem(client!, item.id, { status: "done", result: place ? { place_id: place.id, place_name: place.name } : {} }).then(() => (status === "" ? items.reload() : setStatus("")), setError);
          }}
        />
      )}
    </section>
  );
}
