import { useState } from "preact/hooks";
import { ApiError } from "../api/client";
import { listGroups } from "../api/groups";
import { archivePlace, deletePlace, listPlaces, placeFilters, unarchivePlace } from "../api/places";
import type { Place } from "../api/types";
import { PLACE_CATEGORIES } from "../api/types";
import { useApp } from "../app-context";
import { ErrorNote } from "../components/ErrorNote";
import { Icon } from "../components/Icon";
import { useDebounced } from "../components/useDebounced";
import { useLoad } from "../components/useLoad";
import { useI18n, type MessageKey } from "../i18n";
import { PlaceDialog, type PlaceDraft } from "./PlaceDialog";

function sharedDraft(): PlaceDraft | null {
  const p = new URLSearchParams(location.search);
  const text = p.get("text") ?? "";
  const link = p.get("url") || /https?:\/\/\S+/.exec(text)?.[0] || "";
  if (!link && !text) return null;
  return { name: p.get("title") ?? "", link, notes: link ? text.replace(link, "").trim() : text };
}

export function PlacesPage({ shared = false }: { shared?: boolean }) {
  const { t } = useI18n();
  const { client } = useApp();
  const [q, setQ] = useState("");
  const search = useDebounced(q.trim());
  const [category, setCategory] = useState("");
  const [area, setArea] = useState("");
  const [editing, setEditing] = useState<Place | PlaceDraft | null>(() => (shared ? sharedDraft() : null));
  const [error, setError] = useState<unknown>(null);
  const [notice, setNotice] = useState<{ text: string; undo?: () => void } | null>(null);
  const [refusal, setRefusal] = useState<string | null>(null);
  const [country, city] = area ? (JSON.parse(area) as [string, string]) : ["", ""];

  const groups = useLoad(() => listGroups(client!), [client]);
  const filters = useLoad(() => placeFilters(client!), [client]);
  const places = useLoad(() => listPlaces(client!, { q: search, category, country, city, limit: 100 }), [client, search, category, area]);

  const refresh = () => {
    places.reload();
    filters.reload();
  };

  async function archive(p: Place) {
    setError(null);
    setRefusal(null);
    try {
      await archivePlace(client!, p.id);
      setNotice({
        text: t("places.archived", { name: p.name }),
        undo: async () => {
          setNotice(null);
          try {
            await unarchivePlace(client!, p.id);
          } catch (e) {
            setError(e);
          }
          refresh();
        },
      });
      refresh();
    } catch (e) {
      setError(e);
    }
  }

  async function remove(p: Place) {
    setError(null);
    setNotice(null);
    setRefusal(null);
    try {
      await deletePlace(client!, p.id);
      setNotice({ text: t("places.deleted", { name: p.name }) });
      refresh();
    } catch (e) {
      if (e instanceof ApiError && e.code === "HAS_REFERENCES") {
        const stops = Number(e.body.trip_count ?? 0);
        const access = Number(e.body.access_point_count ?? 0);
        const photos = Number(e.body.photo_count ?? 0);
        const parts = [t("places.inUse", { name: p.name, n: stops })];
        if (access > 0) parts.push(t("places.inUseAccess", { n: access }));
        if (photos > 0) parts.push(t("places.inUsePhotos", { n: photos }));
        parts.push(t("places.inUseHelp"));
        setRefusal(parts.join(" "));
      } else setError(e);
    }
  }

  return (
    <section class="page">
      <div class="page-head">
        <h1>{t("places.title")}</h1>
        <button type="button" class="primary" onClick={() => setEditing({ name: "", link: "", notes: "" })}>
          <Icon name="plus" /> <span>{t("places.new")}</span>
        </button>
      </div>
      <div class="filters card">
        <label class="search">
          <Icon name="search" />
          <span class="sr-only">{t("places.search")}</span>
          <input type="search" placeholder={t("places.search")} value={q} onInput={(e) => setQ((e.target as HTMLInputElement).value)} />
        </label>
        <label>
          <span class="sr-only">{t("places.category")}</span>
          <select value={category} onChange={(e) => setCategory((e.target as HTMLSelectElement).value)} aria-label={t("places.category")}>
            <option value="">{t("places.allCategories")}</option>
            {PLACE_CATEGORIES.map((c) => (
              <option value={c}>{t(`category.${c}` as MessageKey)}</option>
            ))}
          </select>
        </label>
        <label>
          <span class="sr-only">{t("places.area")}</span>
          <select value={area} onChange={(e) => setArea((e.target as HTMLSelectElement).value)} aria-label={t("places.area")}>
            <option value="">{t("places.allAreas")}</option>
            {filters.data?.map((f) => (
              <option value={JSON.stringify([f.country, f.city])}>
                {f.city ? `${f.country} · ${f.city}` : f.country} ({f.count})
              </option>
            ))}
          </select>
        </label>
      </div>
      {notice && (
        <p class="notice" role="status">
          {notice.text}
          {notice.undo && (
            <button type="button" class="link-btn" onClick={notice.undo}>
              {t("common.undo")}
            </button>
          )}
        </p>
      )}
      {refusal && (
        <p class="error-note" role="alert">
          {refusal}
        </p>
      )}
      <ErrorNote error={error || places.error || groups.error} />
      {places.data && (
        <p class="muted small" role="status">
          {t("places.count", { n: places.data.total })}
        </p>
      )}
      {places.data && places.data.data.length === 0 && (
        <div class="empty card">
          <p>{search || category || area ? t("places.noMatch") : t("places.empty")}</p>
        </div>
      )}
      <ul class="place-list">
        {places.data?.data.map((p) => (
          <li class="place card" data-testid="place" data-name={p.name}>
            <div class="place-icon" aria-hidden="true">
              <Icon name="places" />
            </div>
            <div class="grow">
              <strong>{p.name}</strong>
              <div class="muted small">{[p.category && t(`category.${p.category}` as MessageKey), p.city, p.country].filter(Boolean).join(" · ")}</div>
              {p.address && <div class="small">{p.address}</div>}
              {p.notes && <div class="small stop-notes">{p.notes}</div>}
            </div>
            <div class="place-tools">
              <button type="button" class="icon-btn" aria-label={t("places.edit", { name: p.name })} onClick={() => setEditing(p)}>
                <Icon name="edit" />
              </button>
              <button type="button" class="icon-btn" aria-label={t("places.archive", { name: p.name })} onClick={() => archive(p)}>
                <Icon name="archive" />
              </button>
              <button type="button" class="icon-btn" aria-label={t("places.delete", { name: p.name })} onClick={() => remove(p)}>
                <Icon name="trash" />
              </button>
            </div>
          </li>
        ))}
      </ul>
      {editing && (
        <PlaceDialog
          initial={editing}
          groups={groups.data ?? []}
          onClose={() => setEditing(null)}
          onSaved={() => {
            setEditing(null);
            refresh();
          }}
        />
      )}
    </section>
  );
}
