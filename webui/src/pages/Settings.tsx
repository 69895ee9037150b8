import { useEffect, useState } from "preact/hooks";
import { useApp } from "../app-context";
import { Icon } from "../components/Icon";
import { PushToggle } from "../components/PushToggle";
import { LANGUAGES, useI18n, type Lang, type MessageKey } from "../i18n";

export function SettingsPage() {
  const { t, lang, setLang } = useI18n();
  const { book, server, serversChanged } = useApp();
  const servers = book.list();
  const [confirming, setConfirming] = useState<string | null>(null);
  useEffect(() => setConfirming(null), [server?.id]);
  return (
    <section class="page narrow">
      <h1>{t("nav.settings")}</h1>
      <div class="card">
        <h2>{t("settings.language")}</h2>
        <div class="segmented" role="radiogroup" aria-label={t("settings.language")}>
          {LANGUAGES.map((l) => (
            <button type="button" role="radio" aria-checked={l === lang} class={l === lang ? "on" : ""} onClick={() => setLang(l as Lang)}>
              {t(`lang.${l}` as MessageKey)}
            </button>
          ))}
        </div>
      </div>
      <div class="card">
        <h2>{t("push.title")}</h2>
        <PushToggle />
      </div>
      <div class="card">
        <h2>{t("servers.title")}</h2>
        {servers.length === 0 && <p class="muted">{t("servers.none")}</p>}
        <ul class="rows">
          {servers.map((s) => (
            <li class="row">
              <Icon name="server" />
              <div class="grow">
                <strong>{s.name}</strong>
                <div class="muted small">
                  {s.base_url} · {s.user.name || s.user.role}
                </div>
              </div>
              {s.id === server?.id ? (
                <span class="badge">{t("servers.current")}</span>
              ) : (
                <button
                  type="button"
                  onClick={() => {
                    book.select(s.id);
                    serversChanged();
                  }}
                >
                  {t("servers.use")}
                </button>
              )}
              {confirming === s.id ? (
                <button
                  type="button"
                  class="danger"
                  onClick={() => {
                    book.remove(s.id);
                    serversChanged();
                  }}
                >
                  {t("servers.confirmForget")}
                </button>
              ) : (
                <button type="button" class="icon-btn" aria-label={t("servers.forget", { name: s.name })} onClick={() => setConfirming(s.id)}>
                  <Icon name="trash" />
                </button>
              )}
            </li>
          ))}
        </ul>
        <p class="muted small">{t("servers.addHint")}</p>
      </div>
    </section>
  );
}
