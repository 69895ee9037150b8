import { useEffect, useRef, useState } from "preact/hooks";
import { deletePhoto, relinkPhoto, setPhotoLocation } from "../../api/photos";
import type { StopRow } from "../../api/types";
import type { Photo } from "../../api/types2";
import { useApp } from "../../app-context";
import { ErrorNote } from "../../components/ErrorNote";
import { Icon } from "../../components/Icon";
import { useI18n } from "../../i18n";

/**
 * Full-screen view of one photo or video of a list: the preview first, the original on
 * request; arrow keys and a sideways swipe move through the list.
 */
export function PhotoViewer(props: { photos: Photo[]; index: number; stops: StopRow[]; canEdit: boolean; onIndex: (i: number) => void; onClose: () => void; onChanged: () => void; extra?: (p: Photo) => preact.ComponentChildren }) {
  const { t, lang } = useI18n();
  const { client } = useApp();
  const ref = useRef<HTMLDialogElement>(null);
  const photo = props.photos[props.index];
  const [original, setOriginal] = useState(false);
  const [placeId, setPlaceId] = useState(photo.place_id ?? "");
  const [pos, setPos] = useState({ lat: photo.lat ? String(photo.lat) : "", lng: photo.lng ? String(photo.lng) : "" });
  const [confirmDelete, setConfirmDelete] = useState(false);
  const [error, setError] = useState<unknown>(null);
  const [saved, setSaved] = useState<string | null>(null);
  const touch = useRef<number | null>(null);
  const go = (d: number) => {
    const i = props.index + d;
    if (i >= 0 && i < props.photos.length) props.onIndex(i);
  };

  useEffect(() => {
    const d = ref.current;
    if (d && !d.open) d.showModal();
    return () => d?.close();
  }, []);
  useEffect(() => {
    setOriginal(false);
    setPlaceId(photo.place_id ?? "");
    setPos({ lat: photo.lat ? String(photo.lat) : "", lng: photo.lng ? String(photo.lng) : "" });
    setConfirmDelete(false);
    setError(null);
    setSaved(null);
  }, [photo.id]);

  async function act(fn: () => Promise<unknown>, done: string) {
    setError(null);
    setSaved(null);
    try {
      await fn();
      setSaved(done);
      props.onChanged();
    } catch (e) {
      setError(e);
    }
  }
  const stopOf = (placeId: string | null) => props.stops.find((s) => s.place_id === placeId);
  const landed = stopOf(photo.place_id);
  const places = [...new Map(props.stops.map((s) => [s.place_id, s])).values()];
  const src = client!.url((original ? photo.original_url : photo.preview_url) ?? photo.original_url ?? "");

  return (
    <dialog
      ref={ref}
      class="viewer"
      aria-label={t("photos.viewer")}
      onCancel={(e) => {
        e.preventDefault();
        props.onClose();
      }}
      onKeyDown={(e) => {
        const tag = (e.target as HTMLElement).tagName;
        if (tag === "INPUT" || tag === "SELECT") return;
        if (e.key === "ArrowRight") go(1);
        if (e.key === "ArrowLeft") go(-1);
      }}
    >
      <header class="viewer-head">
        <span class="muted small">{t("photos.position", { n: props.index + 1, total: props.photos.length })}</span>
        <button type="button" class="icon-btn" onClick={props.onClose} aria-label={t("common.close")}>
          <Icon name="close" />
        </button>
      </header>
      <div
        class="viewer-stage"
        onTouchStart={(e) => (touch.current = e.touches[0].clientX)}
        onTouchEnd={(e) => {
          if (touch.current === null) return;
          const dx = e.changedTouches[0].clientX - touch.current;
          touch.current = null;
          if (Math.abs(dx) > 50) go(dx < 0 ? 1 : -1);
        }}
      >
        <button type="button" class="icon-btn nav prev" disabled={props.index === 0} onClick={() => go(-1)} aria-label={t("photos.prev")}>
          <Icon name="left" />
        </button>
        {photo.media_type === "video" ? (
          <video key={photo.id} src={client!.url(photo.original_url ?? "")} controls playsInline preload="metadata" data-testid="video" />
        ) : (
          <img key={src} src={src} alt="" data-testid="viewer-image" />
        )}
        <button type="button" class="icon-btn nav next" disabled={props.index === props.photos.length - 1} onClick={() => go(1)} aria-label={t("photos.next")}>
          <Icon name="right" />
        </button>
      </div>
      <div class="viewer-info">
        <p data-testid="landed">
          <Icon name="places" size={16} /> {landed ? t("photos.landedAt", { name: landed.place_name }) : t("photos.noStop")}
          {photo.taken_at && <span class="muted small"> · {new Intl.DateTimeFormat(lang, { dateStyle: "medium", timeStyle: "short" }).format(new Date(photo.taken_at))}</span>}
        </p>
        <div class="toolbar">
          {photo.media_type === "photo" && !original && (
            <button type="button" class="small-btn" onClick={() => setOriginal(true)}>
              {t("photos.original")}
            </button>
          )}
          {props.extra?.(photo)}
        </div>
        {props.canEdit && (
          <div class="viewer-edit">
            <label>
              <span>{t("photos.relink")}</span>
              <select value={placeId} onChange={(e) => {
                const v = (e.target as HTMLSelectElement).value;
                setPlaceId(v);
                act(() => relinkPhoto(client!, photo.id, v || null), t("photos.relinked"));
              }}>
                <option value="">{t("photos.noStop")}</option>
                {places.map((s) => (
                  <option value={s.place_id}>
                    {s.day_number > 0 ? `${t("itinerary.day", { n: s.day_number })} · ` : ""}
                    {s.place_name}
                  </option>
                ))}
              </select>
            </label>
            <form class="two" onSubmit={(e) => {
              e.preventDefault();
              act(() => setPhotoLocation(client!, photo.id, Number(pos.lat) || 0, Number(pos.lng) || 0), t("photos.positionSet"));
            }}>
              <label>
                <span>{t("placeForm.lat")}</span>
                <input inputMode="decimal" value={pos.lat} onInput={(e) => setPos({ ...pos, lat: (e.target as HTMLInputElement).value })} />
              </label>
              <label>
                <span>{t("placeForm.lng")}</span>
                <input inputMode="decimal" value={pos.lng} onInput={(e) => setPos({ ...pos, lng: (e.target as HTMLInputElement).value })} />
              </label>
              <button type="submit" class="small-btn">{t("photos.setPosition")}</button>
            </form>
            {confirmDelete ? (
              <div class="toolbar">
                <button type="button" class="danger" onClick={() => act(async () => {
                  await deletePhoto(client!, photo.id);
                  props.onClose();
                }, "")}>
                  {t("photos.confirmDelete")}
                </button>
                <button type="button" class="ghost" onClick={() => setConfirmDelete(false)}>{t("common.cancel")}</button>
              </div>
            ) : (
              <button type="button" class="ghost" onClick={() => setConfirmDelete(true)}>
                <Icon name="trash" size={16} /> {t("photos.delete")}
              </button>
            )}
          </div>
        )}
        {saved && <p class="notice small" role="status">{saved}</p>}
        <ErrorNote error={error} />
      </div>
    </dialog>
  );
}
