import { useApp, Link } from "../app-context";
import { listTrips } from "../api/trips";
import { ErrorNote } from "../components/ErrorNote";
import { Icon } from "../components/Icon";
import { useLoad } from "../components/useLoad";
import { useI18n } from "../i18n";
import { dayCount, datePart } from "../itinerary/group";
import { initialOf } from "../lib/initial";
import { TripsTools } from "./part2/TripImport";

export function TripsPage() {
  const { t, date } = useI18n();
  const { client } = useApp();
  const trips = useLoad(() => listTrips(client!), [client]);
  return (
    <section class="page">
      <div class="page-head">
        <h1>{t("trips.title")}</h1>
        <Link href="/trips/new" class="button primary">
          <Icon name="plus" />
          <span>{t("trips.new")}</span>
        </Link>
      </div>
      <TripsTools onChanged={trips.reload} />
      <ErrorNote error={trips.error} />
      {trips.loading && !trips.data && <p class="muted">{t("common.loading")}</p>}
      {trips.data && trips.data.data.length === 0 && (
        <div class="empty card">
          <p>{t("trips.empty")}</p>
        </div>
      )}
      <ul class="trip-grid">
        {trips.data?.data.map((trip) => {
          const days = dayCount(trip.start_date, trip.end_date);
          return (
            <li>
              <Link href={`/trips/${trip.id}`} class="trip-card">
                <div class="cover" aria-hidden="true">
                  {trip.cover_photo_url ? <img src={client!.url(trip.cover_photo_url)} alt="" loading="lazy" /> : <span>{initialOf(trip.title || trip.destination)}</span>}
                </div>
                <div class="trip-card-body">
                  <strong>{trip.title || t("trips.untitled")}</strong>
                  <span class="muted small">{trip.destination}</span>
                  <span class="small">
                    <Icon name="calendar" size={14} /> {date(datePart(trip.start_date))} – {date(datePart(trip.end_date))} · {t("trips.days", { n: days })}
                  </span>
                </div>
              </Link>
            </li>
          );
        })}
      </ul>
    </section>
  );
}
