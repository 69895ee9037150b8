// The people of a trip: explicit members with their roles, invitations by e-mail, and one-time
// share links with a role and a lifetime. A viewer sees it all with the controls disabled.
import { useState } from "preact/hooks";
import { inviteTripMember, listTripMembers, removeTripMember, shareTrip, type OfferAnswer, type TripRole } from "../../api/people";
import { getTrip } from "../../api/trips";
import { useApp } from "../../app-context";
import { ErrorNote } from "../../components/ErrorNote";
import { Icon } from "../../components/Icon";
import { useLoad } from "../../components/useLoad";
import { useI18n } from "../../i18n";
import { ConfirmButton, OfferCard, PageHead, personLabel, realEmail, useAction } from "./shared";

const LIFETIMES = [60, 24 * 60, 7 * 24 * 60] as const;

export function TripMembersPage({ tripId }: { tripId: string }) {
  const { t } = useI18n();
  const { client } = useApp();
  const trip = useLoad(() => getTrip(client!, tripId), [client, tripId]);
  const members = useLoad(() => listTripMembers(client!, tripId), [client, tripId]);
  const canEdit = trip.data ? trip.data.role !== "viewer" : false;
  const [email, setEmail] = useState("");
  const [inviteRole, setInviteRole] = useState<TripRole>("viewer");
  const [shareRole, setShareRole] = useState<TripRole>("viewer");
  const [lifetime, setLifetime] = useState<number>(24 * 60);
  const [shareName, setShareName] = useState("");
  const [offer, setOffer] = useState<OfferAnswer | null>(null);
  const [notice, setNotice] = useState("");

  const action = useAction(members.reload);
  const error = action.error;
  const act = (fn: () => Promise<unknown>) => (setNotice(""), action.act(fn));
  // The share form says its own refusal (no public address yet) beside its button.
  const sharing = useAction();

  return (
    <section class="page narrow">
      <PageHead title={t("members.title")} back={`/trips/${tripId}`} />
      {trip.data && <p class="muted">{trip.data.title}</p>}
      {trip.data && !canEdit && (
        <p class="notice" role="note">
          {t("members.viewerNote")}
        </p>
      )}
      <ErrorNote error={trip.error || members.error || error} />
      <div class="card">
        <h2>{t("members.list")}</h2>
        <p class="muted small">{t("members.groupNote")}</p>
        {members.data?.length === 0 && <p class="muted">{t("members.none")}</p>}
        <ul class="rows" aria-label={t("members.list")}>
          {members.data?.map((m) => (
            <li class="row" data-testid="trip-member">
              <Icon name="people" />
              <div class="grow">
                <strong>{personLabel(t, m)}</strong>
                <div class="muted small">{realEmail(m.email) || (/@shared\.wandeloom\.invalid$/i.test(m.email) ? t("members.viaLink") : "")}</div>
              </div>
              <span class="badge">{t(m.role === "editor" ? "members.editor" : "members.viewer")}</span>
              <ConfirmButton
                icon
                disabled={!canEdit}
                label={t("members.remove", { name: personLabel(t, m) })}
                confirm={t("members.confirmRemove")}
                onConfirm={() => act(() => removeTripMember(client!, tripId, m.user_id))}
              />
            </li>
          ))}
        </ul>
      </div>
      <form
        class="card form"
        onSubmit={(e) => {
          e.preventDefault();
          act(async () => {
            const r = await inviteTripMember(client!, tripId, email.trim(), inviteRole);
            setEmail("");
            setNotice(r.is_new_guest ? t("members.invitedNew", { email: r.email }) : t("members.invited", { email: r.email }));
          });
        }}
      >
        <h2>{t("members.invite")}</h2>
        <fieldset disabled={!canEdit} class="plain">
          <label>
            <span>{t("members.email")}</span>
            <input type="email" required value={email} onInput={(e) => setEmail((e.target as HTMLInputElement).value)} autoComplete="email" />
          </label>
          <label>
            <span>{t("members.role")}</span>
            <select value={inviteRole} onChange={(e) => setInviteRole((e.target as HTMLSelectElement).value as TripRole)}>
              <option value="viewer">{t("members.viewer")}</option>
              <option value="editor">{t("members.editor")}</option>
            </select>
          </label>
          <div class="actions">
            <button class="primary" type="submit">
              {t("members.sendInvite")}
            </button>
          </div>
        </fieldset>
        {notice && (
          <p class="notice" role="status">
            {notice}
          </p>
        )}
      </form>
      <form
        class="card form"
        onSubmit={(e) => {
          e.preventDefault();
          sharing.act(async () => setOffer(await shareTrip(client!, tripId, shareRole, lifetime, shareName.trim())));
        }}
      >
        <h2>{t("members.shareLink")}</h2>
        <p class="muted small">{t("members.shareHint")}</p>
        <fieldset disabled={!canEdit} class="plain">
          <div class="two">
            <label>
              <span>{t("members.role")}</span>
              <select value={shareRole} onChange={(e) => setShareRole((e.target as HTMLSelectElement).value as TripRole)}>
                <option value="viewer">{t("members.viewer")}</option>
                <option value="editor">{t("members.editor")}</option>
              </select>
            </label>
            <label>
              <span>{t("members.lifetime")}</span>
              <select value={String(lifetime)} onChange={(e) => setLifetime(Number((e.target as HTMLSelectElement).value))}>
                {LIFETIMES.map((m) => (
                  <option value={String(m)}>{t(m === 60 ? "members.hour" : m === 1440 ? "members.day" : "members.week")}</option>
                ))}
              </select>
            </label>
          </div>
          <label>
            <span>{t("members.forWhom")}</span>
            <input value={shareName} maxLength={80} onInput={(e) => setShareName((e.target as HTMLInputElement).value)} />
          </label>
          <div class="actions">
            <button class="primary" type="submit">
              <Icon name="share" size={16} /> {t("members.makeLink")}
            </button>
          </div>
        </fieldset>
        <ErrorNote error={sharing.error} />
      </form>
      {offer && <OfferCard offer={offer} title={t("members.linkFor", { role: t(shareRole === "editor" ? "members.editor" : "members.viewer") })} hint={t("members.linkHint")} />}
    </section>
  );
}
