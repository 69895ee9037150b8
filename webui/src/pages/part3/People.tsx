// The way into everything about people: groups, devices and invitations, AI seats, and for
// admins and sharers the users and the workspace; also what this device keeps offline.
import { Link } from "../../app-context";
import { Icon, type IconName } from "../../components/Icon";
import { useI18n, type MessageKey } from "../../i18n";
import { personLabel, useMe } from "./shared";

export function PeoplePage() {
  const { t } = useI18n();
  const who = useMe();
  const entries: { href: string; icon: IconName; title: MessageKey; text: MessageKey; show: boolean }[] = [
    { href: "/groups", icon: "people", title: "groups.title", text: "people.groupsText", show: true },
    { href: "/devices", icon: "phone", title: "devices.title", text: "people.devicesText", show: true },
    { href: "/ai", icon: "robot", title: "ai.title", text: "people.aiText", show: true },
    { href: "/users", icon: "shield", title: "users.title", text: "people.usersText", show: who?.role === "admin" || who?.role === "sharer" },
    { href: "/workspace", icon: "settings", title: "workspace.title", text: "people.workspaceText", show: who?.role === "admin" },
    { href: "/offline", icon: "cloudOff", title: "offline.title", text: "people.offlineText", show: true },
  ];
  return (
    <section class="page narrow">
      <h1>{t("people.title")}</h1>
      {who && <p class="muted">{t("people.signedInAs", { name: personLabel(t, who), role: t(`users.role.${who.role}` as MessageKey) })}</p>}
      <ul class="rows card hub">
        {entries
          .filter((e) => e.show)
          .map((e) => (
            <li class="row">
              <Icon name={e.icon} />
              <div class="grow">
                <Link href={e.href}>
                  <strong>{t(e.title)}</strong>
                </Link>
                <div class="muted small">{t(e.text)}</div>
              </div>
            </li>
          ))}
      </ul>
    </section>
  );
}
