import { useMemo, useState } from "preact/hooks";
import { listStops } from "../../api/itinerary";
import { listTripPhotos, uploadTripMedia } from "../../api/photos";
import { getTrip } from "../../api/trips";
import { useApp } from "../../app-context";
import { ErrorNote } from "../../components/ErrorNote";
import { useLoad } from "../../components/useLoad";
import { useI18n } from "../../i18n";
import { groupPhotos } from "../../lib/photoGroups";
import { TripAlbums } from "./Albums";
import { PAGE, PhotoGroups, Uploader, usePhotoPages } from "./PhotoParts";
import { PhotoViewer } from "./PhotoViewer";
import { TripHeader } from "./TripHeader";

export function PhotosPage({ tripId }: { tripId: string }) {
  const { t } = useI18n();
  const { client } = useApp();
  const trip = useLoad(() => getTrip(client!, tripId), [client, tripId]);
  const stops = useLoad(() => listStops(client!, tripId), [client, tripId]);
  const photos = usePhotoPages((p) => listTripPhotos(client!, tripId, p, PAGE), [client, tripId]);
  const [viewing, setViewing] = useState<number | null>(null);
  const canEdit = trip.data?.role !== "viewer";
  const list = photos.data?.photos ?? [];
  // Grouped only once the stops are known, so photos never jump from "not at a stop" to their stop.
  const groups = useMemo(() => (stops.data ? groupPhotos(list, stops.data) : []), [list, stops.data]);
  const ordered = groups.flatMap((g) => g.photos);

  return (
    <section class="page">
      <TripHeader tripId={tripId} title={t("photos.title")} tripTitle={trip.data?.title} />
      {canEdit && <Uploader onUploaded={photos.reload} upload={(f, progress) => uploadTripMedia(client!, tripId, f, progress)} />}
      <ErrorNote error={photos.error || stops.error} />
      {trip.data && <TripAlbums tripId={tripId} groupId={trip.data.group_id} />}
      {photos.loading && !photos.data && <p class="muted">{t("common.loading")}</p>}
      {photos.data && list.length === 0 && (
        <div class="empty card">
          <p>{canEdit ? t("photos.empty") : t("photos.emptyViewer")}</p>
        </div>
      )}
      <PhotoGroups groups={groups} onOpen={(p) => setViewing(ordered.indexOf(p))} />
      {photos.data && list.length < photos.data.total && (
        <button type="button" onClick={photos.more}>
          {t("photos.more", { n: photos.data.total - list.length })}
        </button>
      )}
      {viewing !== null && ordered[viewing] && (
        <PhotoViewer photos={ordered} index={viewing} stops={stops.data ?? []} canEdit={canEdit} onIndex={setViewing} onClose={() => setViewing(null)} onChanged={photos.reload} />
      )}
    </section>
  );
}

