// People of the workspace, for admins (everything) and sharers (members only): create, roles,
// active or not, the paid-API permission, and invite or reset links as QR codes.
import { useState } from "preact/hooks";
import { createUser, deleteUser, directory, listUsers, reissueInvite, resetInvite, setPaidApi, updateUser, type OfferAnswer, type User } from "../../api/people";
import { useApp } from "../../app-context";
import { ErrorNote } from "../../components/ErrorNote";
import { Icon } from "../../components/Icon";
import { useLoad } from "../../components/useLoad";
import { useI18n, type MessageKey } from "../../i18n";
import { ConfirmButton, OfferCard, PageHead, personLabel, realEmail, useMe, useAction } from "./shared";

export function UsersPage() {
  const { t } = useI18n();
  const { client, server } = useApp();
  const who = useMe();
  const admin = who?.role === "admin";
  const users = useLoad<User[]>(
    async () => (admin ? listUsers(client!) : (await directory(client!)).map((d) => ({ ...d, role: d.role as User["role"], is_guest: false, allow_paid_api: false, is_active: true, created_at: "" }))),
    [client, admin],
  );
  const { error, act } = useAction(users.reload);
  const [offer, setOffer] = useState<{ answer: OfferAnswer; title: string } | null>(null);
  const [form, setForm] = useState({ email: "", name: "", role: "member" });
  const manageable = (u: User) => admin || u.role === "member";


  if (who && !admin && who.role !== "sharer") {
    return (
      <section class="page narrow">
        <PageHead title={t("users.title")} back="/people" />
        <p class="notice">{t("users.notAllowed")}</p>
      </section>
    );
  }

  return (
    <section class="page">
      <PageHead title={t("users.title")} back="/people" />
      <ErrorNote error={users.error || error} />
      {offer && <OfferCard offer={offer.answer} title={offer.title} hint={t("users.linkHint")} />}
      <div class="card">
        <ul class="rows">
          {users.data?.map((u) => {
            const self = u.id === server?.user.id;
            const label = personLabel(t, u);
            const email = realEmail(u.email);
            return (
              <li class="row user-row" data-testid="user">
                <Icon name="people" />
                <div class="grow">
                  <strong>{label}</strong> {!u.is_active && <span class="chip">{t("users.inactive")}</span>}
                  <div class="muted small">
                    {email && email !== label && `${email} · `}
                    {t(`users.role.${u.role}` as MessageKey)}
                    {u.has_joined !== undefined && ` · ${u.has_joined ? t("users.joined", { n: u.device_count ?? 0 }) : t("users.notJoined")}`}
                  </div>
                  {admin && (
                    <div class="user-tools">
                      <label class="compact-select">
                        <span class="sr-only">{t("users.roleOf", { name: label })}</span>
                        <select value={u.role} disabled={self || u.role === "sharer"} aria-label={t("users.roleOf", { name: label })} onChange={(e) => act(() => updateUser(client!, u.id, { role: (e.target as HTMLSelectElement).value }))}>
                          <option value="admin">{t("users.role.admin")}</option>
                          {u.role === "sharer" && <option value="sharer">{t("users.role.sharer")}</option>}
                          <option value="member">{t("users.role.member")}</option>
                        </select>
                      </label>
                      <label class="check">
                        <input type="checkbox" checked={u.is_active} disabled={self} onChange={(e) => act(() => updateUser(client!, u.id, { is_active: (e.target as HTMLInputElement).checked }))} />
                        {t("users.active")}
                      </label>
                      <label class="check">
                        <input type="checkbox" checked={u.allow_paid_api || u.role !== "member"} disabled={u.role !== "member"} onChange={(e) => act(() => setPaidApi(client!, u.id, (e.target as HTMLInputElement).checked))} />
                        {t("users.paidApi")}
                      </label>
                    </div>
                  )}
                  {manageable(u) && (
                    <div class="user-tools">
                      <button type="button" class="small-btn" onClick={() => act(async () => setOffer({ answer: await reissueInvite(client!, u.id), title: t("users.inviteFor", { name: label }) }))}>
                        {t("users.reissue")}
                      </button>
                      <ConfirmButton small label={t("users.reset")} confirm={t("users.confirmReset", { name: label })} onConfirm={() => act(async () => setOffer({ answer: await resetInvite(client!, u.id), title: t("users.resetFor", { name: label }) }))} />
                      {!u.has_joined && !self && <ConfirmButton icon label={t("users.delete", { name: label })} confirm={t("users.confirmDelete")} onConfirm={() => act(() => deleteUser(client!, u.id))} />}
                    </div>
                  )}
                </div>
              </li>
            );
          })}
        </ul>
        {admin && <p class="muted small">{t("users.rolesNote")}</p>}
      </div>
      <form
        class="card form narrow-form"
        onSubmit={(e) => {
          e.preventDefault();
          act(async () => {
            await createUser(client!, { email: form.email.trim(), name: form.name.trim(), role: form.role });
            setForm({ email: "", name: "", role: "member" });
          });
        }}
      >
        <h2>{t("users.create")}</h2>
        <label>
          <span>{t("members.email")}</span>
          <input type="email" required value={form.email} onInput={(e) => setForm({ ...form, email: (e.target as HTMLInputElement).value })} />
        </label>
        <label>
          <span>{t("users.name")}</span>
          <input value={form.name} onInput={(e) => setForm({ ...form, name: (e.target as HTMLInputElement).value })} />
        </label>
        <label>
          <span>{t("members.role")}</span>
          <select value={form.role} onChange={(e) => setForm({ ...form, role: (e.target as HTMLSelectElement).value })}>
            <option value="member">{t("users.role.member")}</option>
            {admin && <option value="sharer">{t("users.role.sharer")}</option>}
            {admin && <option value="admin">{t("users.role.admin")}</option>}
          </select>
        </label>
        <div class="actions">
          <button class="primary" type="submit">
            {t("users.createButton")}
          </button>
        </div>
      </form>
    </section>
  );
}
