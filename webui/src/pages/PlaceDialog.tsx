import { useState } from "preact/hooks";
import { ApiError } from "../api/client";
import { createPlace, resolveUrl, searchOutside as searchPlaces, updatePlace, type Candidate } from "../api/places";
import type { Group, Place } from "../api/types";
import { PLACE_CATEGORIES } from "../api/types";
import { useApp } from "../app-context";
import { Dialog } from "../components/Dialog";
import { ErrorNote } from "../components/ErrorNote";
import { Icon } from "../components/Icon";
import { useI18n, type MessageKey } from "../i18n";
import { coordsFromLink } from "../lib/mapLink";

/** A new place, possibly prefilled from a shared or pasted map link. */
export interface PlaceDraft {
  name: string;
  link: string;
  notes: string;
}

interface Form {
  name: string;
  category: string;
  country: string;
  city: string;
  address: string;
  notes: string;
  lat: string;
  lng: string;
  google_maps_url: string;
  group_id: string;
}

const isPlace = (v: Place | PlaceDraft): v is Place => "id" in v;


// Outside search spends the server's paid key for some users; once the server says this user
// may not, the search is hidden for the rest of the visit.
let outsideSearchRefused = false;

export function PlaceDialog(props: { initial: Place | PlaceDraft; groups: Group[]; onClose: () => void; onSaved: (place?: Place) => void }) {
  const { t } = useI18n();
  const { client } = useApp();
  const existing = isPlace(props.initial) ? props.initial : null;
  const [form, setForm] = useState<Form>(() => {
    const p = props.initial;
    if (isPlace(p))
      return {
        name: p.name,
        category: p.category,
        country: p.country,
        city: p.city,
        address: p.address,
        notes: p.notes,
        lat: p.lat || p.lng ? String(p.lat) : "",
        lng: p.lat || p.lng ? String(p.lng) : "",
        google_maps_url: p.google_maps_url,
        group_id: p.group_id ?? "",
      };
    return { name: p.name, category: "", country: "", city: "", address: "", notes: p.notes, lat: "", lng: "", google_maps_url: p.link, group_id: props.groups[0]?.id ?? "" };
  });
  const [link, setLink] = useState(isPlace(props.initial) ? "" : props.initial.link);
  const [linkState, setLinkState] = useState<{ kind: "ok" | "warn"; text: string } | null>(null);
  const [error, setError] = useState<unknown>(null);
  const [busy, setBusy] = useState(false);
  const [outsideQ, setOutsideQ] = useState(() => (isPlace(props.initial) ? "" : props.initial.name));
  const [candidates, setCandidates] = useState<Candidate[] | null>(null);
  const [outsideNote, setOutsideNote] = useState<string | null>(null);
  const [searching, setSearching] = useState(false);
  const [googlePlaceId, setGooglePlaceId] = useState("");
  const set = (k: keyof Form) => (e: Event) => setForm({ ...form, [k]: (e.target as HTMLInputElement).value });
  const groupId = form.group_id || props.groups[0]?.id || "";

  async function resolve() {
    const url = link.trim();
    if (!url) return;
    setLinkState(null);
    try {
      const answer = await resolveUrl(client!, url);
      const own = answer.lat === undefined ? coordsFromLink(answer.url || url) ?? coordsFromLink(url) : null;
      const r = own ? { ...answer, lat: own.lat, lng: own.lng, name: answer.name || own.name } : answer;
      setForm((f) => ({
        ...f,
        name: f.name || r.name || "",
        lat: r.lat !== undefined ? String(r.lat) : f.lat,
        lng: r.lng !== undefined ? String(r.lng) : f.lng,
        google_maps_url: r.url || url,
      }));
      setLinkState(r.lat !== undefined || r.name ? { kind: "ok", text: t("placeForm.linkFilled") } : { kind: "warn", text: t("placeForm.linkNothing") });
    } catch (e) {
      setForm((f) => ({ ...f, google_maps_url: f.google_maps_url || url }));
      // The link may carry its own position even when the server cannot open it.
      const own = coordsFromLink(url);
      if (own && e instanceof ApiError && e.status !== 401 && e.status !== 403) {
        setForm((f) => ({ ...f, name: f.name || own.name || "", lat: String(own.lat), lng: String(own.lng) }));
        setLinkState({ kind: "ok", text: t("placeForm.linkReadHere") });
      } else if (e instanceof ApiError && (e.status === 404 || e.status === 501)) setLinkState({ kind: "warn", text: t("placeForm.linkUnsupported") });
      else if (e instanceof ApiError && e.status === 502) setLinkState({ kind: "warn", text: t("placeForm.linkFailed") });
      else setError(e);
    }
  }

  async function searchOutside() {
    const q = outsideQ.trim();
    if (!q) return;
    setSearching(true);
    setOutsideNote(null);
    setCandidates(null);
    try {
      const r = await searchPlaces(client!, q);
      setCandidates(r.data ?? []);
      if (!r.data?.length) setOutsideNote(t("placeForm.searchNothing"));
    } catch (e) {
      if (e instanceof ApiError && e.code === "PAID_API_FORBIDDEN") {
        outsideSearchRefused = true;
        setOutsideNote(t("placeForm.searchForbidden"));
      } else if (e instanceof ApiError && (e.status === 404 || e.status === 501)) setOutsideNote(t("placeForm.searchUnsupported"));
      else if (e instanceof ApiError && (e.status === 0 || e.status >= 500)) setOutsideNote(t("placeForm.searchUnavailable"));
      else setError(e);
    } finally {
      setSearching(false);
    }
  }

  function pick(c: Candidate) {
    setForm((f) => ({
      ...f,
      name: c.name,
      address: c.address,
      country: c.country,
      city: c.city,
      lat: String(c.lat),
      lng: String(c.lng),
      category: (PLACE_CATEGORIES as readonly string[]).includes(c.category) ? c.category : f.category,
      google_maps_url: c.google_maps_url || f.google_maps_url,
    }));
    setGooglePlaceId(c.google_place_id ?? "");
    setCandidates(null);
    setOutsideNote(t("placeForm.picked", { name: c.name }));
  }

  async function submit(e: Event) {
    e.preventDefault();
    setBusy(true);
    setError(null);
    const body = {
      name: form.name.trim(),
      category: form.category,
      country: form.country.trim(),
      city: form.city.trim(),
      address: form.address.trim(),
      notes: form.notes,
      lat: Number(form.lat) || 0,
      lng: Number(form.lng) || 0,
      google_maps_url: form.google_maps_url.trim(),
    };
    try {
      if (existing) props.onSaved(await updatePlace(client!, existing.id, body));
      else props.onSaved(await createPlace(client!, { ...body, group_id: groupId, google_place_id: googlePlaceId }));
    } catch (err) {
      setError(err);
    } finally {
      setBusy(false);
    }
  }

  return (
    <Dialog title={existing ? t("placeForm.editTitle") : t("placeForm.newTitle")} onClose={props.onClose} wide>
      <form class="form" onSubmit={submit}>
        {!existing && (
          <div class="link-row">
            <label class="grow">
              <span>{t("placeForm.link")}</span>
              <input type="url" inputMode="url" placeholder="https://maps.app.goo.gl/…" value={link} onInput={(e) => setLink((e.target as HTMLInputElement).value)} />
            </label>
            <button type="button" onClick={resolve} disabled={!link.trim()}>
              <Icon name="link" size={16} /> {t("placeForm.fill")}
            </button>
          </div>
        )}
        {linkState && <p class={linkState.kind === "ok" ? "notice" : "warn-note"}>{linkState.text}</p>}
        {!existing && !outsideSearchRefused && (
          <div class="link-row">
            <label class="grow">
              <span>{t("placeForm.searchOutside")}</span>
              <input
                type="search"
                value={outsideQ}
                onInput={(e) => setOutsideQ((e.target as HTMLInputElement).value)}
                onKeyDown={(e) => {
                  if (e.key === "Enter") {
                    e.preventDefault();
                    searchOutside();
                  }
                }}
              />
            </label>
            <button type="button" onClick={searchOutside} disabled={searching || !outsideQ.trim()}>
              <Icon name="search" size={16} /> {t("placeForm.search")}
            </button>
          </div>
        )}
        {outsideNote && <p class="warn-note">{outsideNote}</p>}
        {candidates && candidates.length > 0 && (
          <ul class="rows candidates">
            {candidates.map((c) => (
              <li class="row">
                <div class="grow">
                  <strong>{c.name}</strong>
                  <div class="muted small">{c.address}</div>
                </div>
                <button type="button" onClick={() => pick(c)} aria-label={t("placeForm.use", { name: c.name })}>
                  {t("placeForm.useShort")}
                </button>
              </li>
            ))}
            <li class="muted small">{t(candidates[0].source === "google" ? "placeForm.fromGoogle" : "placeForm.fromOsm")}</li>
          </ul>
        )}
        <label>
          <span>{t("placeForm.name")}</span>
          <input required value={form.name} onInput={set("name")} name="name" />
        </label>
        <div class="two">
          <label>
            <span>{t("places.category")}</span>
            <select value={form.category} onChange={set("category")} name="category">
              <option value="">{t("placeForm.noCategory")}</option>
              {PLACE_CATEGORIES.map((c) => (
                <option value={c}>{t(`category.${c}` as MessageKey)}</option>
              ))}
            </select>
          </label>
          {!existing && props.groups.length > 1 && (
            <label>
              <span>{t("tripForm.group")}</span>
              <select value={groupId} onChange={set("group_id")}>
                {props.groups.map((g) => (
                  <option value={g.id}>{g.name}</option>
                ))}
              </select>
            </label>
          )}
        </div>
        <div class="two">
          <label>
            <span>{t("placeForm.country")}</span>
            <input value={form.country} onInput={set("country")} name="country" />
          </label>
          <label>
            <span>{t("placeForm.city")}</span>
            <input value={form.city} onInput={set("city")} name="city" />
          </label>
        </div>
        <label>
          <span>{t("placeForm.address")}</span>
          <input value={form.address} onInput={set("address")} name="address" />
        </label>
        <div class="two">
          <label>
            <span>{t("placeForm.lat")}</span>
            <input inputMode="decimal" pattern="-?[0-9]+(\.[0-9]+)?" value={form.lat} onInput={set("lat")} name="lat" />
          </label>
          <label>
            <span>{t("placeForm.lng")}</span>
            <input inputMode="decimal" pattern="-?[0-9]+(\.[0-9]+)?" value={form.lng} onInput={set("lng")} name="lng" />
          </label>
        </div>
        <label>
          <span>{t("placeForm.notes")}</span>
          <textarea rows={3} value={form.notes} onInput={set("notes")} name="notes" />
        </label>
        {!existing && props.groups.length === 0 && <p class="warn-note">{t("placeForm.needGroup")}</p>}
        <ErrorNote error={error} />
        <div class="actions">
          <button class="primary" type="submit" disabled={busy || (!existing && !groupId)}>
            {existing ? t("common.save") : t("placeForm.create")}
          </button>
        </div>
      </form>
    </Dialog>
  );
}
