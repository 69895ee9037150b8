// What part three adds to every page: the offline mark with the edits waiting, the edits the
// server refused, and why this device was signed out.
import { useEffect, useState } from "preact/hooks";
import { Link, useApp } from "../../app-context";
import { Icon } from "../../components/Icon";
import { useI18n } from "../../i18n";
import { takeSignOutNotice } from "../../offline/session";
import { useOffline } from "../../offline/useOffline";
import { EditList } from "./OfflineQueue";

export function OfflineBanner() {
  const i18n = useI18n();
  const { t } = i18n;
  const { status } = useOffline();
  const when = status.syncedAt ? i18n.when(status.syncedAt) : null;
  return (
    <>
      {(status.offline || status.waiting.length > 0) && (
        <div class="offline-banner" role="status" data-testid="offline-banner">
          <Icon name="cloudOff" size={18} />
          <span class="grow">
            {status.offline ? (when ? t("offline.banner", { when }) : t("offline.bannerNoCopy")) : t("offline.sendingBanner")}
            {status.waiting.length > 0 && ` · ${t("offline.waiting", { n: status.waiting.length })}`}
          </span>
          <Link href="/offline" class="banner-link">
            {t("offline.details")}
          </Link>
        </div>
      )}
      {status.refused.length > 0 && (
        <div class="refused-banner" role="alert" data-testid="refused-banner">
          <strong>{t("offline.refusedTitle")}</strong>
          <EditList edits={status.refused} refused />
        </div>
      )}
    </>
  );
}

export function SignedOutNotice() {
  const { t } = useI18n();
  const { server } = useApp();
  const [notice, setNotice] = useState<ReturnType<typeof takeSignOutNotice>>(null);
  useEffect(() => {
    const n = takeSignOutNotice();
    if (n) setNotice(n);
  }, [server?.id]);
  if (!notice) return null;
  return (
    <p class="notice signed-out" role="alert">
      {t(notice.reason === "revokedHere" ? "session.revokedHere" : "session.refused", { name: notice.name })}{" "}
      <button type="button" class="link-btn" onClick={() => setNotice(null)}>
        {t("common.close")}
      </button>
    </p>
  );
}
