import { useEffect, useState } from "preact/hooks";
import { sendTestNotification } from "../api/push";
import { useApp } from "../app-context";
import { useI18n } from "../i18n";
import { currentSubscription, disablePush, enablePush, PushSetupError, pushSupport } from "../lib/push";
import { ErrorNote } from "./ErrorNote";
import { Icon } from "./Icon";

/** Notifications on this device: on or off, a test, and plain words where push cannot work. */
export function PushToggle({ compact = false }: { compact?: boolean }) {
  const { t } = useI18n();
  const { client } = useApp();
  const support = pushSupport();
  const [on, setOn] = useState<boolean | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<unknown>(null);
  const [note, setNote] = useState<string | null>(null);
  useEffect(() => {
    currentSubscription().then((s) => setOn(!!s), () => setOn(false));
  }, []);

  if (!client) return <p class="muted small">{t("push.needsPairing")}</p>;
  if (support !== "ok") return <p class="warn-note" role="status">{t(support === "insecure" ? "push.insecure" : support === "denied" ? "push.denied" : "push.unsupported")}</p>;

  async function run(fn: () => Promise<void>) {
    setBusy(true);
    setError(null);
    setNote(null);
    try {
      await fn();
    } catch (e) {
      if (e instanceof PushSetupError) setNote(t(e.reason === "denied" ? "push.denied" : e.reason === "noKey" ? "push.noKey" : "push.unsupported"));
      else setError(e);
    } finally {
      setBusy(false);
    }
  }
  return (
    <div class={compact ? "push-toggle compact" : "push-toggle"}>
      <div class="toolbar">
        {on ? (
          <button type="button" disabled={busy} onClick={() => run(async () => (await disablePush(client), setOn(false)))}>
            <Icon name="bell" size={16} /> {t("push.turnOff")}
          </button>
        ) : (
          <button type="button" class="primary" disabled={busy || on === null} onClick={() => run(async () => (await enablePush(client), setOn(true)))}>
            <Icon name="bell" size={16} /> {t("push.turnOn")}
          </button>
        )}
        {on && (
          <button type="button" class="ghost" disabled={busy} onClick={() => run(async () => (await sendTestNotification(client), setNote(t("push.testSent"))))}>
            {t("push.test")}
          </button>
        )}
      </div>
      {on && !compact && <p class="muted small">{t("push.onHint")}</p>}
      {note && (
        <p class="notice small" role="status">
          {note}
        </p>
      )}
      <ErrorNote error={error} />
    </div>
  );
}
