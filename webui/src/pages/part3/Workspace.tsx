// Workspace settings for admins: the name, the Google key (only its last characters are ever
// shown), the public address with the tunnel's state, the hub binding code while the hub waits
// for it, and the server's version. The address itself is set on the server, not here.
import { useEffect, useState } from "preact/hooks";
import { adminSettings, adminStatus, saveAdminSettings, updateStatus, type AdminStatus } from "../../api/people";
import { useApp } from "../../app-context";
import { ErrorNote } from "../../components/ErrorNote";
import { useLoad } from "../../components/useLoad";
import { useI18n, type I18n, type MessageKey } from "../../i18n";
import { PageHead } from "./shared";
import { usePolling } from "./usePolling";

const TUNNEL_STATES = ["off", "disabled", "custom", "connecting", "connected", "reconnecting", "stopped"];

/** The tunnel's state in words; a state this page does not know yet is shown as the server names it. */
export function tunnelText(t: I18n["t"], state: string): string {
  return TUNNEL_STATES.includes(state) ? t(`workspace.tunnel.${state}` as MessageKey) : t("workspace.tunnelOther", { state });
}

export function WorkspacePage() {
  const { t } = useI18n();
  const { client } = useApp();
  const settings = useLoad(() => adminSettings(client!), [client]);
  const status = useLoad(() => adminStatus(client!), [client]);
  const update = useLoad(() => updateStatus(client!), [client]);
  // The tunnel and a pending binding change on their own: read them again now and then.
  usePolling(async () => {
    const next = await adminStatus(client!);
    const fresh = JSON.stringify(next) !== JSON.stringify(status.data);
    if (fresh) status.setData(next);
    return fresh;
  }, [client, status.data], 5000, 30000);
  const [name, setName] = useState("");
  const [key, setKey] = useState("");
  const [error, setError] = useState<unknown>(null);
  const [saved, setSaved] = useState("");
  useEffect(() => setName(settings.data?.workspace_name ?? ""), [settings.data]);
  const s = settings.data;

  async function save(change: { google_places_key?: string; google_places_key_clear?: boolean }, what: string) {
    setError(null);
    setSaved("");
    try {
      // The server stores the name with every change, so it always goes along.
      settings.setData(await saveAdminSettings(client!, { workspace_name: name.trim(), ...change }));
      setKey("");
      setSaved(what);
    } catch (e) {
      setError(e);
    }
  }

  return (
    <section class="page narrow">
      <PageHead title={t("workspace.title")} back="/people" />
      <ErrorNote error={settings.error || status.error || error} />
      {saved && (
        <p class="notice" role="status">
          {saved}
        </p>
      )}
      {status.data?.binding && <BindingCard binding={status.data.binding} />}
      {s && (
        <>
          <form
            class="card form"
            onSubmit={(e) => {
              e.preventDefault();
              save({}, t("workspace.savedName"));
            }}
          >
            <h2>{t("workspace.name")}</h2>
            <label>
              <span>{t("workspace.nameLabel")}</span>
              <input value={name} maxLength={120} onInput={(e) => setName((e.target as HTMLInputElement).value)} />
            </label>
            <p class="muted small">{t("workspace.nameHint")}</p>
            <div class="actions">
              <button class="primary" type="submit">
                {t("common.save")}
              </button>
            </div>
          </form>
          <form
            class="card form"
            onSubmit={(e) => {
              e.preventDefault();
              if (key.trim()) save({ google_places_key: key.trim() }, t("workspace.savedKey"));
            }}
          >
            <h2>{t("workspace.google")}</h2>
            <p data-testid="google-key">{s.google_places_key_set ? t("workspace.keySet", { tail: s.google_places_key_tail }) : t("workspace.keyNone")}</p>
            <label>
              <span>{s.google_places_key_set ? t("workspace.replaceKey") : t("workspace.newKey")}</span>
              <input type="password" autoComplete="off" value={key} onInput={(e) => setKey((e.target as HTMLInputElement).value)} />
            </label>
            <div class="actions">
              <button class="primary" type="submit" disabled={!key.trim()}>
                {t("workspace.saveKey")}
              </button>
              {s.google_places_key_set && (
                <button type="button" class="ghost" onClick={() => save({ google_places_key_clear: true }, t("workspace.clearedKey"))}>
                  {t("workspace.clearKey")}
                </button>
              )}
            </div>
          </form>
          {status.data && <AddressCard status={status.data} />}
          <div class="card">
            <h2>{t("workspace.version")}</h2>
            {status.data && (
              <p data-testid="version">
                {t("workspace.running", { v: status.data.version })}
                {update.data?.update_available && (
                  <>
                    {" · "}
                    {t("workspace.update", { v: update.data.latest_version })} {update.data.download_url && <a href={update.data.download_url}>{t("workspace.download")}</a>}
                  </>
                )}
              </p>
            )}
          </div>
        </>
      )}
    </section>
  );
}

/** The hub binding code while the hub waits for it: whoever enters it there owns this server. */
function BindingCard({ binding }: { binding: NonNullable<AdminStatus["binding"]> }) {
  const { t, when } = useI18n();
  return (
    <div class="card binding" data-testid="binding">
      <h2>{t("workspace.bindingCode")}</h2>
      <p>{t("workspace.bindingHint")}</p>
      <p class="binding-code">
        <strong>{binding.user_code}</strong>
      </p>
      <p>
        {t("workspace.bindingWhere")} <a class="long-text" href={binding.verification_uri} target="_blank" rel="noopener noreferrer">{binding.verification_uri}</a>
      </p>
      <p class="muted small">{t("workspace.bindingUntil", { when: when(binding.expires_at) })}</p>
      <p class="muted small">{t("workspace.bindingSecret")}</p>
    </div>
  );
}

/** The public address and the tunnel's state. */
function AddressCard({ status }: { status: AdminStatus }) {
  const { t } = useI18n();
  return (
    <div class="card">
      <h2>{t("workspace.address")}</h2>
      <dl class="facts">
        <dt>{t("workspace.publicUrl")}</dt>
        <dd data-testid="public-url">{status.public_url ? <span class="long-text">{status.public_url}</span> : t("workspace.noAddress")}</dd>
        <dt>{t("workspace.tunnel")}</dt>
        <dd data-testid="tunnel-state">{tunnelText(t, status.tunnel.state)}</dd>
      </dl>
      {!status.public_url && <p class="muted small">{t("workspace.noAddressHint")}</p>}
    </div>
  );
}
