import { useEffect, useState } from "preact/hooks";
import { updateStatus } from "../api/transfer";
import type { UpdateStatus } from "../api/types2";
import { useApp } from "../app-context";
import { useI18n } from "../i18n";

const SEEN_KEY = "wandeloom.updateSeen";

/** A quiet line for owners and admins when the server knows of a newer version. */
export function UpdateHint() {
  const { t } = useI18n();
  const { client, server } = useApp();
  const [status, setStatus] = useState<UpdateStatus | null>(null);
  const [hidden, setHidden] = useState(false);
  const allowed = server && ["owner", "admin"].includes(server.user.role);
  useEffect(() => {
    if (!client || !allowed) return;
    updateStatus(client).then(setStatus, () => setStatus(null));
  }, [client, allowed]);
  if (!status?.update_available || hidden || localStorage.getItem(SEEN_KEY) === status.latest_version) return null;
  return (
    <div class="update-hint" role="status">
      <span>{t("update.available", { version: status.latest_version, current: status.current_version })}</span>
      {status.download_url && (
        <a href={status.download_url} target="_blank" rel="noopener noreferrer">
          {t("update.download")}
        </a>
      )}
      <button type="button" class="link-btn" onClick={() => (localStorage.setItem(SEEN_KEY, status.latest_version), setHidden(true))}>
        {t("update.dismiss")}
      </button>
    </div>
  );
}
