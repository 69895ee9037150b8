// The signed-in person's devices (this one marked), a pairing link for another device of theirs,
// and, for admins and sharers, invitations of new members.
import { useState } from "preact/hooks";
import { listDevices, memberInvite, pairingOffer, revokeDevice, type OfferAnswer } from "../../api/people";
import { useApp } from "../../app-context";
import { ErrorNote } from "../../components/ErrorNote";
import { Icon } from "../../components/Icon";
import { useLoad } from "../../components/useLoad";
import { useI18n } from "../../i18n";
import { signOut } from "../../offline/session";
import { ConfirmButton, OfferCard, PageHead, useAgo, useMe, useAction } from "./shared";

export function DevicesPage() {
  const { t } = useI18n();
  const app = useApp();
  const { client, server } = app;
  const who = useMe();
  const ago = useAgo();
  const devices = useLoad(() => listDevices(client!), [client]);
  const { error, act } = useAction();
  // Each link form says its own refusal (no public address yet) beside its button.
  const pairingAction = useAction();
  const inviteAction = useAction();
  const [pairName, setPairName] = useState("");
  const [inviteName, setInviteName] = useState("");
  const [pairing, setPairing] = useState<OfferAnswer | null>(null);
  const [invite, setInvite] = useState<OfferAnswer | null>(null);
  const canInvite = who?.role === "admin" || who?.role === "sharer";
  const mine = devices.data?.filter((d) => d.kind === "user" && d.user_id === server?.user.id) ?? [];
  const others = devices.data?.filter((d) => d.kind === "user" && d.user_id !== server?.user.id) ?? [];


  async function revoke(id: string) {
    await act(async () => {
      await revokeDevice(client!, id);
      if (id === server?.device_id) await signOut(app, server!, "revokedHere");
      else devices.reload();
    });
  }

  const row = (d: NonNullable<typeof devices.data>[number]) => {
    const here = d.id === server?.device_id;
    return (
      <li class="row" data-testid="device" data-device-name={d.name}>
        <Icon name="phone" />
        <div class="grow">
          <strong>{d.name}</strong> {here && <span class="badge">{t("devices.thisDevice")}</span>}
          <div class="muted small">
            {d.last_seen_at ? t("devices.lastSeen", { when: ago(d.last_seen_at) }) : t("devices.neverSeen")} · {t("devices.paired", { when: ago(d.created_at) })}
          </div>
        </div>
        <ConfirmButton icon label={t("devices.revoke", { name: d.name })} confirm={here ? t("devices.confirmRevokeHere") : t("devices.confirmRevoke")} onConfirm={() => revoke(d.id)} />
      </li>
    );
  };

  return (
    <section class="page narrow">
      <PageHead title={t("devices.title")} back="/people" />
      <ErrorNote error={devices.error || error} />
      <div class="card">
        <h2>{t("devices.mine")}</h2>
        <ul class="rows">{mine.map(row)}</ul>
        <p class="muted small">{t("devices.renameNote")}</p>
      </div>
      {others.length > 0 && (
        <div class="card">
          <h2>{t("devices.others")}</h2>
          <ul class="rows">{others.map(row)}</ul>
        </div>
      )}
      <form
        class="card form"
        onSubmit={(e) => {
          e.preventDefault();
          pairingAction.act(async () => setPairing(await pairingOffer(client!, pairName.trim())));
        }}
      >
        <h2>{t("devices.pairAnother")}</h2>
        <p class="muted small">{t("devices.pairHint")}</p>
        <label>
          <span>{t("devices.newName")}</span>
          <input value={pairName} maxLength={80} onInput={(e) => setPairName((e.target as HTMLInputElement).value)} />
        </label>
        <div class="actions">
          <button class="primary" type="submit">
            {t("devices.makePairLink")}
          </button>
        </div>
        <ErrorNote error={pairingAction.error} />
      </form>
      {pairing && <OfferCard offer={pairing} title={t("devices.pairLink")} />}
      {canInvite && (
        <form
          class="card form"
          onSubmit={(e) => {
            e.preventDefault();
            inviteAction.act(async () => setInvite(await memberInvite(client!, inviteName.trim())));
          }}
        >
          <h2>{t("devices.inviteMember")}</h2>
          <p class="muted small">{t("devices.inviteHint")}</p>
          <label>
            <span>{t("devices.memberName")}</span>
            <input value={inviteName} maxLength={80} onInput={(e) => setInviteName((e.target as HTMLInputElement).value)} />
          </label>
          <div class="actions">
            <button class="primary" type="submit">
              {t("devices.makeInvite")}
            </button>
          </div>
          <ErrorNote error={inviteAction.error} />
        </form>
      )}
      {invite && <OfferCard offer={invite} title={t("devices.inviteLink", { name: inviteName || t("devices.newMember") })} hint={t("devices.inviteLinkHint")} />}
    </section>
  );
}
