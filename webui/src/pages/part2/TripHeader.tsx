import type { ComponentChildren } from "preact";
import { Link } from "../../app-context";
import { Icon } from "../../components/Icon";
import { useI18n } from "../../i18n";

/** The head of a page that belongs to a trip: back to the trip, the page's title, the trip's. */
export function TripHeader({ tripId, title, tripTitle, children }: { tripId: string; title: string; tripTitle?: string; children?: ComponentChildren }) {
  const { t } = useI18n();
  return (
    <div class="page-head">
      <Link href={`/trips/${tripId}`} class="icon-btn" aria-label={t("common.back")}>
        <Icon name="back" />
      </Link>
      <div class="grow">
        <h1>{title}</h1>
        {tripTitle && <p class="muted small">{tripTitle}</p>}
      </div>
      {children}
    </div>
  );
}
