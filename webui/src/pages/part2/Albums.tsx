import { useState } from "preact/hooks";
import { addAlbumPhotos, createAlbum, deleteAlbum, getAlbum, linkAlbumTrip, listAlbumPhotos, listAlbums, removeAlbumPhoto, setAlbumCover, unlinkAlbumTrip, updateAlbum, uploadToAlbum } from "../../api/albums";
import { listGroups } from "../../api/groups";
import { listTripPhotos } from "../../api/photos";
import { listTrips } from "../../api/trips";
import type { Album } from "../../api/types2";
import { Link, useApp } from "../../app-context";
import { Dialog } from "../../components/Dialog";
import { ErrorNote, FieldError } from "../../components/ErrorNote";
import { Icon } from "../../components/Icon";
import { useLoad } from "../../components/useLoad";
import { useI18n } from "../../i18n";
import { PhotoGrid, Uploader, usePhotoPages } from "./PhotoParts";
import { PhotoViewer } from "./PhotoViewer";

export function AlbumsPage() {
  const { t } = useI18n();
  const { client } = useApp();
  const albums = useLoad(() => listAlbums(client!), [client]);
  const [creating, setCreating] = useState(false);
  return (
    <section class="page">
      <div class="page-head">
        <h1 class="grow">{t("albums.title")}</h1>
        <button type="button" class="primary" onClick={() => setCreating(true)}>
          <Icon name="plus" /> <span>{t("albums.new")}</span>
        </button>
      </div>
      <ErrorNote error={albums.error} />
      {albums.loading && !albums.data && <p class="muted">{t("common.loading")}</p>}
      {albums.data && albums.data.length === 0 && (
        <div class="empty card">
          <p>{t("albums.empty")}</p>
        </div>
      )}
      <AlbumCards albums={albums.data ?? []} />
      {creating && <AlbumDialog album={null} onClose={() => setCreating(false)} onSaved={() => (setCreating(false), albums.reload())} />}
    </section>
  );
}

export function AlbumCards({ albums }: { albums: Album[] }) {
  const { t } = useI18n();
  const { client } = useApp();
  return (
    <ul class="trip-grid">
      {albums.map((a) => (
        <li>
          <Link href={`/albums/${a.id}`} class="trip-card">
            <div class="cover" aria-hidden="true">
              {a.cover_url ? <img src={client!.url(a.cover_url)} alt="" loading="lazy" /> : <Icon name="album" size={32} />}
            </div>
            <div class="trip-card-body">
              <strong>{a.title}</strong>
              <span class="muted small">{t("albums.count", { n: a.photo_count ?? 0 })}</span>
            </div>
          </Link>
        </li>
      ))}
    </ul>
  );
}

function AlbumDialog(props: { album: Album | null; onClose: () => void; onSaved: (a: Album) => void }) {
  const { t } = useI18n();
  const { client } = useApp();
  const groups = useLoad(() => listGroups(client!), [client]);
  const [title, setTitle] = useState(props.album?.title ?? "");
  const [description, setDescription] = useState(props.album?.description ?? "");
  const [groupId, setGroupId] = useState("");
  const [error, setError] = useState<unknown>(null);
  async function submit(e: Event) {
    e.preventDefault();
    setError(null);
    try {
      const a = props.album
        ? await updateAlbum(client!, props.album.id, { title: title.trim(), description })
        : await createAlbum(client!, { title: title.trim(), description, group_id: groupId || groups.data?.[0]?.id || "" });
      props.onSaved(a);
    } catch (err) {
      setError(err);
    }
  }
  return (
    <Dialog title={props.album ? t("albums.editTitle") : t("albums.newTitle")} onClose={props.onClose}>
      <form class="form" onSubmit={submit}>
        <label>
          <span>{t("albums.name")}</span>
          <input value={title} required maxLength={200} onInput={(e) => setTitle((e.target as HTMLInputElement).value)} />
          <FieldError error={error} field="title" />
        </label>
        <label>
          <span>{t("albums.description")}</span>
          <textarea rows={3} maxLength={2000} value={description} onInput={(e) => setDescription((e.target as HTMLTextAreaElement).value)} />
        </label>
        {!props.album && (groups.data?.length ?? 0) > 1 && (
          <label>
            <span>{t("albums.group")}</span>
            <select value={groupId} onChange={(e) => setGroupId((e.target as HTMLSelectElement).value)}>
              {groups.data!.map((g) => (
                <option value={g.id}>{g.name}</option>
              ))}
            </select>
          </label>
        )}
        <ErrorNote error={error} />
        <div class="actions">
          <button type="button" class="ghost" onClick={props.onClose}>
            {t("common.cancel")}
          </button>
          <button class="primary" type="submit">
            {t("common.save")}
          </button>
        </div>
      </form>
    </Dialog>
  );
}

export function AlbumPage({ albumId }: { albumId: string }) {
  const { t } = useI18n();
  const { client, navigate } = useApp();
  const album = useLoad(() => getAlbum(client!, albumId), [client, albumId]);
  const photos = usePhotoPages((p) => listAlbumPhotos(client!, albumId, p, 48), [client, albumId]);
  const trips = useLoad(() => listTrips(client!).then((r) => r.data), [client]);
  const [editing, setEditing] = useState(false);
  const [adding, setAdding] = useState(false);
  const [confirm, setConfirm] = useState(false);
  const [viewing, setViewing] = useState<number | null>(null);
  const [error, setError] = useState<unknown>(null);
  const list = photos.data?.photos ?? [];
  const a = album.data;
  const linked = a?.trips ?? [];
  const act = (fn: () => Promise<unknown>) => {
    setError(null);
    return fn().then(() => (album.reload(), photos.reload()), setError);
  };
  return (
    <section class="page">
      <div class="page-head">
        <Link href="/albums" class="icon-btn" aria-label={t("common.back")}>
          <Icon name="back" />
        </Link>
        <div class="grow">
          <h1>{a?.title ?? t("common.loading")}</h1>
          {a?.description && <p class="muted small">{a.description}</p>}
        </div>
        {a && (
          <button type="button" class="icon-btn" aria-label={t("albums.editTitle")} onClick={() => setEditing(true)}>
            <Icon name="edit" />
          </button>
        )}
      </div>
      <ErrorNote error={album.error || photos.error || error} />
      {a && (
        <>
          <Uploader hint="albums.uploadHint" upload={(f, progress) => uploadToAlbum(client!, albumId, f, progress)} onUploaded={() => (photos.reload(), album.reload())} />
          <div class="toolbar">
            <button type="button" onClick={() => setAdding(true)}>
              <Icon name="plus" size={16} /> {t("albums.addFromTrip")}
            </button>
          </div>
          <div class="card">
            <h2 class="small-h">{t("albums.trips")}</h2>
            {linked.length === 0 && <p class="muted small">{t("albums.noTrips")}</p>}
            <ul class="rows">
              {linked.map((tr) => (
                <li class="row">
                  <Link href={`/trips/${tr.id}`} class="grow">
                    {tr.title}
                  </Link>
                  <button type="button" class="icon-btn" aria-label={t("albums.unlink", { name: tr.title })} onClick={() => act(() => unlinkAlbumTrip(client!, albumId, tr.id))}>
                    <Icon name="close" />
                  </button>
                </li>
              ))}
            </ul>
            <label>
              <span class="sr-only">{t("albums.linkTrip")}</span>
              <select aria-label={t("albums.linkTrip")} value="" onChange={(e) => {
                const id = (e.target as HTMLSelectElement).value;
                if (id) act(() => linkAlbumTrip(client!, albumId, id));
              }}>
                <option value="">{t("albums.linkTrip")}</option>
                {(trips.data ?? []).filter((tr) => tr.group_id === a.group_id || !a.group_id).filter((tr) => !linked.some((l) => l.id === tr.id)).map((tr) => (
                  <option value={tr.id}>{tr.title}</option>
                ))}
              </select>
            </label>
          </div>
        </>
      )}
      {photos.data && list.length === 0 && (
        <div class="empty card">
          <p>{t("albums.emptyPhotos")}</p>
        </div>
      )}
      <PhotoGrid photos={list} onOpen={(p) => setViewing(list.indexOf(p))} />
      {photos.data && list.length < photos.data.total && (
        <button type="button" onClick={photos.more}>
          {t("photos.more", { n: photos.data.total - list.length })}
        </button>
      )}
      {a && (
        <div class="danger-zone">
          {confirm ? (
            <button type="button" class="danger" onClick={() => deleteAlbum(client!, albumId).then(() => navigate("/albums", true), setError)}>
              {t("albums.confirmDelete")}
            </button>
          ) : (
            <button type="button" class="ghost" onClick={() => setConfirm(true)}>
              <Icon name="trash" size={16} /> {t("albums.delete")}
            </button>
          )}
          <p class="muted small">{t("albums.deleteKeeps")}</p>
        </div>
      )}
      {viewing !== null && list[viewing] && (
        <PhotoViewer
          photos={list}
          index={viewing}
          stops={[]}
          canEdit={false}
          onIndex={setViewing}
          onClose={() => setViewing(null)}
          onChanged={photos.reload}
          extra={(p) => (
            <>
              <button type="button" class="small-btn" disabled={a?.cover_photo_id === p.id} onClick={() => act(() => setAlbumCover(client!, albumId, p.id))}>
                {a?.cover_photo_id === p.id ? t("albums.isCover") : t("albums.makeCover")}
              </button>
              <button type="button" class="small-btn ghost" onClick={() => act(() => removeAlbumPhoto(client!, albumId, p.id)).then(() => setViewing(null))}>
                {t("albums.remove")}
              </button>
            </>
          )}
        />
      )}
      {editing && a && <AlbumDialog album={a} onClose={() => setEditing(false)} onSaved={() => (setEditing(false), album.reload())} />}
      {adding && a && <AddFromTripDialog trips={(trips.data ?? []).filter((tr) => tr.group_id === a.group_id || !a.group_id)} onClose={() => setAdding(false)} onAdd={(ids) => act(() => addAlbumPhotos(client!, albumId, ids)).then(() => setAdding(false))} />}
    </section>
  );
}

function AddFromTripDialog(props: { trips: { id: string; title: string }[]; onClose: () => void; onAdd: (ids: string[]) => void }) {
  const { t } = useI18n();
  const { client } = useApp();
  const [tripId, setTripId] = useState(props.trips[0]?.id ?? "");
  const photos = useLoad(() => (tripId ? listTripPhotos(client!, tripId, 1, 100).then((r) => r.data) : Promise.resolve([])), [client, tripId]);
  const [chosen, setChosen] = useState<string[]>([]);
  return (
    <Dialog title={t("albums.addFromTrip")} onClose={props.onClose} wide>
      <label>
        <span>{t("albums.fromTrip")}</span>
        <select value={tripId} onChange={(e) => (setTripId((e.target as HTMLSelectElement).value), setChosen([]))}>
          {props.trips.map((tr) => (
            <option value={tr.id}>{tr.title}</option>
          ))}
        </select>
      </label>
      <ErrorNote error={photos.error} />
      {photos.data && photos.data.length === 0 && <p class="muted">{t("albums.tripNoPhotos")}</p>}
      <ul class="photo-grid pick">
        {photos.data?.map((p) => (
          <li>
            <label class={chosen.includes(p.id) ? "thumb chosen" : "thumb"}>
              <input type="checkbox" class="sr-only" checked={chosen.includes(p.id)} onChange={() => setChosen(chosen.includes(p.id) ? chosen.filter((x) => x !== p.id) : [...chosen, p.id])} aria-label={t("albums.pick")} data-testid="pick-photo" />
              {p.media_type === "photo" && p.thumbnail_url ? <img src={client!.url(p.thumbnail_url)} alt="" /> : <span class="video-thumb"><Icon name="play" /></span>}
            </label>
          </li>
        ))}
      </ul>
      <div class="actions">
        <button type="button" class="primary" disabled={chosen.length === 0} onClick={() => props.onAdd(chosen)}>
          {t("albums.addN", { n: chosen.length })}
        </button>
      </div>
    </Dialog>
  );
}

/** The albums a trip is linked to, on the trip's photo page. */
export function TripAlbums({ tripId, groupId }: { tripId: string; groupId?: string }) {
  const { t } = useI18n();
  const { client } = useApp();
  const albums = useLoad(async () => {
    const all = await listAlbums(client!, groupId);
    const details = await Promise.all(all.map((a) => getAlbum(client!, a.id).catch(() => null)));
    return all.filter((a, i) => details[i]?.trips?.some((tr) => tr.id === tripId));
  }, [client, tripId, groupId]);
  if (!albums.data?.length) return null;
  return (
    <div class="card">
      <h2 class="small-h">{t("albums.title")}</h2>
      <AlbumCards albums={albums.data} />
    </div>
  );
}
