// AI seats: device tokens of the AI kind that an assistant uses to plan with the person's
// rights (fewer than a phone's). The token is shown once, right after it is made.
import { useState } from "preact/hooks";
import { createAiSeat, listDevices, mcpInfo, revokeDevice } from "../../api/people";
import { useApp } from "../../app-context";
import { ErrorNote } from "../../components/ErrorNote";
import { Icon } from "../../components/Icon";
import { useLoad } from "../../components/useLoad";
import { useI18n } from "../../i18n";
import { ConfirmButton, CopyButton, PageHead, useAgo, useAction } from "./shared";

export function AiSeatsPage() {
  const { t } = useI18n();
  const { client, server } = useApp();
  const ago = useAgo();
  const devices = useLoad(() => listDevices(client!), [client]);
  const { error, act } = useAction(devices.reload);
  const seats = devices.data?.filter((d) => d.kind === "mcp" && d.user_id === server?.user.id) ?? [];
  const [name, setName] = useState("");
  const [made, setMade] = useState<{ name: string; token: string } | null>(null);
  const apiBase = `${server?.base_url.replace(/\/+$/, "")}/api`;
  // Older servers have no assistant endpoint: the plain API is what an assistant can use there.
  const mcp = useLoad(() => mcpInfo(client!).catch(() => null), [client]);


  return (
    <section class="page narrow">
      <PageHead title={t("ai.title")} back="/people" />
      <p class="muted">{t("ai.intro")}</p>
      <ErrorNote error={devices.error || error} />
      <form
        class="card form"
        onSubmit={(e) => {
          e.preventDefault();
          act(async () => {
            const r = await createAiSeat(client!, name.trim());
            setMade({ name: r.name, token: r.device_token });
            setName("");
          });
        }}
      >
        <h2>{t("ai.create")}</h2>
        <label>
          <span>{t("ai.name")}</span>
          <input value={name} maxLength={80} placeholder="AI" onInput={(e) => setName((e.target as HTMLInputElement).value)} />
        </label>
        <div class="actions">
          <button class="primary" type="submit">
            <Icon name="robot" size={16} /> {t("ai.createButton")}
          </button>
        </div>
      </form>
      {made && (
        <div class="card token-card" data-testid="ai-token">
          <h2>{t("ai.tokenFor", { name: made.name })}</h2>
          <p class="warn-note" role="alert">
            {t("ai.onlyOnce")}
          </p>
          <label class="form-label">
            <span>{t("ai.token")}</span>
            <input readOnly value={made.token} onFocus={(e) => (e.target as HTMLInputElement).select()} data-testid="ai-token-value" />
          </label>
          <div class="actions">
            <CopyButton text={made.token} label={t("ai.copyToken")} />
          </div>
          <h3>{t("ai.howTitle")}</h3>
          <ol class="plain-list small">
            <li>{mcp.data ? t("ai.howMcp", { transport: mcp.data.transport }) : t("ai.how1")}</li>
            <li>
              {mcp.data ? t("ai.mcpAddress") : t("ai.how2")} <code data-testid="assistant-address">{mcp.data?.endpoint ?? apiBase}</code>
            </li>
            <li>
              {t("ai.how3")} <code>Authorization: Bearer …</code>
            </li>
          </ol>
          {!mcp.loading && !mcp.data && <p class="muted small">{t("ai.noMcp")}</p>}
          <button type="button" onClick={() => setMade(null)}>
            {t("ai.hide")}
          </button>
        </div>
      )}
      <div class="card">
        <h2>{t("ai.list")}</h2>
        {seats.length === 0 && <p class="muted">{t("ai.none")}</p>}
        <ul class="rows">
          {seats.map((d) => (
            <li class="row" data-testid="ai-seat">
              <Icon name="robot" />
              <div class="grow">
                <strong>{d.name}</strong>
                <div class="muted small">
                  {t("devices.paired", { when: ago(d.created_at) })} · {d.last_seen_at ? t("devices.lastSeen", { when: ago(d.last_seen_at) }) : t("ai.unused")}
                </div>
              </div>
              <ConfirmButton icon label={t("ai.revoke", { name: d.name })} confirm={t("ai.confirmRevoke")} onConfirm={() => act(() => revokeDevice(client!, d.id))} />
            </li>
          ))}
        </ul>
      </div>
    </section>
  );
}
