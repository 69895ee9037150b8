import { useEffect, useMemo, useRef, useState } from "preact/hooks";
import type { Page } from "../../api/types";
import type { Photo } from "../../api/types2";
import { useApp } from "../../app-context";
import { Icon } from "../../components/Icon";
import { useLoad } from "../../components/useLoad";
import { useI18n, type MessageKey } from "../../i18n";
import type { groupPhotos } from "../../lib/photoGroups";
import { UploadQueue } from "../../lib/uploadQueue";
import { UploadList } from "./UploadList";

// The pieces the trip's photo page and the album page share: paging, the grid, the uploader.

export const PAGE = 48;

/** Photos come page by page, newest first; each loaded page is kept. */
export function usePhotoPages(load: (page: number) => Promise<Page<Photo>>, deps: unknown[]) {
  const [pages, setPages] = useState(1);
  const [version, setVersion] = useState(0);
  const result = useLoad(async () => {
    const all: Photo[] = [];
    let total = 0;
    for (let p = 1; p <= pages; p++) {
      const r = await load(p);
      all.push(...(r.data ?? []));
      total = r.total;
      if ((r.data ?? []).length < PAGE) break;
    }
    return { photos: all, total };
  }, [...deps, pages, version]);
  return { ...result, more: () => setPages(pages + 1), reload: () => setVersion((v) => v + 1) };
}

export function PhotoGroups({ groups, onOpen }: { groups: ReturnType<typeof groupPhotos>; onOpen: (p: Photo) => void }) {
  const { t } = useI18n();
  return (
    <>
      {groups.map((g) => (
        <section class="photo-group" data-testid={`photos-${g.key}`} aria-label={g.stop ? g.stop.place_name : t("photos.unplaced")}>
          <h2 class="small-h">
            {g.stop ? (
              <>
                {g.stop.day_number > 0 ? `${t("itinerary.day", { n: g.stop.day_number })} · ` : ""}
                {g.stop.place_name}
              </>
            ) : (
              t("photos.unplaced")
            )}
          </h2>
          <PhotoGrid photos={g.photos} onOpen={onOpen} />
        </section>
      ))}
    </>
  );
}

export function PhotoGrid({ photos, onOpen }: { photos: Photo[]; onOpen: (p: Photo) => void }) {
  const { t } = useI18n();
  const { client } = useApp();
  return (
    <ul class="photo-grid">
      {photos.map((p) => (
        <li>
          <button type="button" class="thumb" data-testid="photo" onClick={() => onOpen(p)} aria-label={p.media_type === "video" ? t("photos.openVideo") : t("photos.open")}>
            {p.media_type === "video" ? (
              <span class="video-thumb">
                <Icon name="play" size={28} />
              </span>
            ) : (
              <img src={client!.url(p.thumbnail_url ?? "")} alt="" loading="lazy" />
            )}
          </button>
        </li>
      ))}
    </ul>
  );
}

/** The file picker and the queue of uploads under it. */
export function Uploader({ upload, onUploaded, hint = "photos.uploadHint" }: { upload: (f: File, progress: (s: number, t: number) => void) => Promise<unknown>; onUploaded: () => void; hint?: MessageKey }) {
  const { t } = useI18n();
  const input = useRef<HTMLInputElement>(null);
  const queue = useMemo(() => new UploadQueue(upload, 2, onUploaded), []);
  const [items, setItems] = useState(queue.items);
  useEffect(() => queue.subscribe(setItems), [queue]);
  return (
    <div class="card uploader">
      {/* No accept filter: phones then offer their files rather than a picker that strips the position. */}
      <input ref={input} type="file" multiple class="sr-only" id="photo-files" data-testid="photo-files" onChange={(e) => {
        const el = e.target as HTMLInputElement;
        if (el.files) queue.add(Array.from(el.files));
        el.value = "";
      }} />
      <label for="photo-files" class="button primary" tabIndex={0} onKeyDown={(e) => (e.key === "Enter" || e.key === " ") && (e.preventDefault(), input.current?.click())}>
        <Icon name="upload" /> <span>{t("photos.upload")}</span>
      </label>
      <p class="muted small">{t(hint)}</p>
      <UploadList items={items} onRetry={(id) => queue.retry(id)} onClear={() => queue.clearFinished()} />
    </div>
  );
}
