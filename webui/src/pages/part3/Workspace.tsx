// Workspace settings for admins: the name, the Google key (only its last characters are ever
// shown), the public address with the tunnel's state, and the server's version.
import { useEffect, useState } from "preact/hooks";
import { adminSettings, saveAdminSettings, updateStatus } from "../../api/people";
import { useApp } from "../../app-context";
import { ErrorNote } from "../../components/ErrorNote";
import { useLoad } from "../../components/useLoad";
import { useI18n, type MessageKey } from "../../i18n";
import { PageHead } from "./shared";

const TUNNEL_STATES = ["connecting", "connected", "reconnecting", "stopped"];

export function WorkspacePage() {
  const { t } = useI18n();
  const { client } = useApp();
  const settings = useLoad(() => adminSettings(client!), [client]);
  const version = useLoad(() => updateStatus(client!), [client]);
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
      <ErrorNote error={settings.error || error} />
      {saved && (
        <p class="notice" role="status">
          {saved}
        </p>
      )}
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
          <div class="card">
            <h2>{t("workspace.address")}</h2>
            <dl class="facts">
              <dt>{t("workspace.publicUrl")}</dt>
              <dd data-testid="public-url">{s.connect_public_url || t("workspace.noAddress")}</dd>
              <dt>{t("workspace.tunnel")}</dt>
              <dd>{s.tunnel_status && TUNNEL_STATES.includes(s.tunnel_status) ? t(`workspace.tunnel.${s.tunnel_status}` as MessageKey) : t("workspace.tunnelUnknown")}</dd>
              {s.binding_user_code && (
                <>
                  <dt>{t("workspace.bindingCode")}</dt>
                  <dd>
                    <strong>{s.binding_user_code}</strong> {s.binding_verification_uri && <a href={s.binding_verification_uri}>{s.binding_verification_uri}</a>}
                  </dd>
                </>
              )}
            </dl>
            {!s.connect_public_url && <p class="muted small">{t("workspace.noAddressHint")}</p>}
          </div>
          <div class="card">
            <h2>{t("workspace.version")}</h2>
            {version.data && (
              <p>
                {t("workspace.running", { v: version.data.current_version })}
                {version.data.update_available && (
                  <>
                    {" · "}
                    {t("workspace.update", { v: version.data.latest_version })} {version.data.download_url && <a href={version.data.download_url}>{t("workspace.download")}</a>}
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
