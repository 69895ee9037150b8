// Groups: the ones the person is in, creating one (admins and sharers), and one group's page with
// its roster and its chat.
import { useEffect, useRef, useState } from "preact/hooks";
import { addToRoster, createGroup, deleteGroup, listGroups, listMessages, listRoster, MESSAGE_MAX, postMessage, removeFromRoster, type GroupMessage } from "../../api/groups";
import { directory } from "../../api/people";
import { Link, useApp } from "../../app-context";
import { ErrorNote } from "../../components/ErrorNote";
import { Icon } from "../../components/Icon";
import { useLoad } from "../../components/useLoad";
import { useI18n } from "../../i18n";
import { ConfirmButton, PageHead, personLabel, realEmail, useAction, useMe } from "./shared";
import { usePolling } from "./usePolling";

export function GroupsPage() {
  const { t } = useI18n();
  const { client } = useApp();
  const who = useMe();
  const groups = useLoad(() => listGroups(client!), [client]);
  const [name, setName] = useState("");
  const [error, setError] = useState<unknown>(null);
  const canCreate = who?.role === "admin" || who?.role === "sharer";
  return (
    <section class="page narrow">
      <PageHead title={t("groups.title")} back="/people" />
      <ErrorNote error={groups.error || error} />
      <div class="card">
        {groups.data?.length === 0 && <p class="muted">{t("groups.none")}</p>}
        <ul class="rows">
          {groups.data?.map((g) => (
            <li class="row">
              <Icon name="people" />
              <div class="grow">
                <Link href={`/groups/${g.id}`}>
                  <strong>{g.name}</strong>
                </Link>
                <div class="muted small">
                  {t("groups.count", { n: g.member_count })}
                  {g.is_owner && ` · ${t("groups.youOwn")}`}
                </div>
              </div>
            </li>
          ))}
        </ul>
      </div>
      {canCreate && (
        <form
          class="card form"
          onSubmit={async (e) => {
            e.preventDefault();
            setError(null);
            try {
              await createGroup(client!, name.trim());
              setName("");
              groups.reload();
            } catch (err) {
              setError(err);
            }
          }}
        >
          <h2>{t("groups.create")}</h2>
          <label>
            <span>{t("groups.name")}</span>
            <input required value={name} maxLength={120} onInput={(e) => setName((e.target as HTMLInputElement).value)} />
          </label>
          <div class="actions">
            <button class="primary" type="submit">
              {t("groups.createButton")}
            </button>
          </div>
        </form>
      )}
    </section>
  );
}

export function GroupPage({ groupId }: { groupId: string }) {
  const { t } = useI18n();
  const { client, server, navigate } = useApp();
  const groups = useLoad(() => listGroups(client!), [client]);
  const group = groups.data?.find((g) => g.id === groupId);
  const roster = useLoad(() => listRoster(client!, groupId), [client, groupId]);
  const { error, act } = useAction(() => (roster.reload(), groups.reload()));
  const isOwner = !!group?.is_owner;
  const people = useLoad(() => (isOwner ? directory(client!) : Promise.resolve([])), [client, isOwner]);
  const [adding, setAdding] = useState("");
  const me = server?.user.id;
  const candidates = (people.data ?? []).filter((p) => !roster.data?.some((r) => r.user_id === p.id));


  return (
    <section class="page narrow">
      <PageHead title={group?.name ?? t("common.loading")} back="/groups" />
      <ErrorNote error={groups.error || roster.error || error} />
      <Chat groupId={groupId} me={me ?? ""} />
      <div class="card">
        <h2>{t("groups.roster")}</h2>
        <ul class="rows">
          {roster.data?.map((m) => (
            <li class="row" data-testid="roster-member">
              <Icon name="people" />
              <div class="grow">
                <strong>{personLabel(t, m)}</strong> {m.user_id === me && <span class="badge">{t("groups.you")}</span>}
                {realEmail(m.email) && <div class="muted small">{m.email}</div>}
              </div>
              <span class="chip">{t(m.role === "owner" ? "groups.owner" : "groups.member")}</span>
              {isOwner && m.user_id !== me && (
                <ConfirmButton icon label={t("groups.removeMember", { name: personLabel(t, m) })} confirm={t("groups.confirmRemove")} onConfirm={() => act(() => removeFromRoster(client!, groupId, m.user_id))} />
              )}
            </li>
          ))}
        </ul>
        <p class="muted small">{t("groups.rolesNote")}</p>
        {isOwner && (
          <form
            class="form inline-form"
            onSubmit={(e) => {
              e.preventDefault();
              if (adding) act(() => addToRoster(client!, groupId, adding)).then(() => setAdding(""));
            }}
          >
            <label>
              <span>{t("groups.addPerson")}</span>
              <select value={adding} onChange={(e) => setAdding((e.target as HTMLSelectElement).value)}>
                <option value="">{t("groups.choose")}</option>
                {candidates.map((p) => (
                  <option value={p.id}>{p.name ? `${p.name} (${realEmail(p.email) || p.role})` : personLabel(t, p)}</option>
                ))}
              </select>
            </label>
            <button type="submit" disabled={!adding}>
              <Icon name="plus" size={16} /> {t("common.add")}
            </button>
          </form>
        )}
      </div>
      <div class="card">
        <h2>{t("groups.leaveOrDelete")}</h2>
        <div class="actions">
          <ConfirmButton
            label={t("groups.leave")}
            confirm={isOwner ? t("groups.confirmLeaveOwner") : t("groups.confirmLeave")}
            onConfirm={() => act(async () => {
              await removeFromRoster(client!, groupId, me!);
              navigate("/groups");
            })}
          />
        </div>
        {isOwner && (
          <>
            <p class="warn-note">{t("groups.deleteWarning", { name: group!.name })}</p>
            <div class="actions">
              <ConfirmButton
                label={t("groups.delete")}
                confirm={t("groups.confirmDelete", { name: group!.name })}
                onConfirm={() => act(async () => {
                  await deleteGroup(client!, groupId);
                  navigate("/groups");
                })}
              />
            </div>
          </>
        )}
        <p class="muted small">{t("groups.renameNote")}</p>
      </div>
    </section>
  );
}

function Chat({ groupId, me }: { groupId: string; me: string }) {
  const { t, when } = useI18n();
  const { client } = useApp();
  const [messages, setMessages] = useState<GroupMessage[] | null>(null);
  const [text, setText] = useState("");
  const [error, setError] = useState<unknown>(null);
  const [sending, setSending] = useState(false);
  const list = useRef<HTMLOListElement>(null);
  const lastId = useRef("");
  const seen = useRef(false);

  async function load(): Promise<boolean> {
    const data = await listMessages(client!, groupId);
    const newest = data[data.length - 1]?.id ?? "";
    const fresh = newest !== lastId.current;
    lastId.current = newest;
    if (fresh || !seen.current) setMessages(data);
    seen.current = true;
    return fresh;
  }
  useEffect(() => {
    load().catch(setError);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [client, groupId]);
  const soon = usePolling(load, [client, groupId]);
  useEffect(() => {
    const el = list.current;
    if (el) el.scrollTop = el.scrollHeight;
  }, [messages?.length]);
  const length = [...text.trim()].length;

  return (
    <div class="card chat">
      <h2>
        <Icon name="chat" /> {t("chat.title")}
      </h2>
      <p class="muted small">{t("chat.hint")}</p>
      <ol class="messages" ref={list} aria-live="polite" aria-label={t("chat.title")} tabIndex={0}>
        {messages?.length === 0 && <li class="muted">{t("chat.none")}</li>}
        {messages?.map((m) => (
          <li class={m.user_id === me ? "message mine" : "message"} data-testid="message">
            <div class="message-meta small">
              <strong>{personLabel(t, { name: realEmail(m.user_name) === m.user_name ? m.user_name : "", email: m.user_name })}</strong> · <time dateTime={m.created_at}>{when(m.created_at)}</time>
            </div>
            <div class="message-text">{m.content}</div>
          </li>
        ))}
      </ol>
      <ErrorNote error={error} />
      <form
        class="chat-form"
        onSubmit={async (e) => {
          e.preventDefault();
          if (!text.trim() || length > MESSAGE_MAX) return;
          setSending(true);
          setError(null);
          try {
            await postMessage(client!, groupId, text.trim());
            setText("");
            soon();
            await load();
          } catch (err) {
            setError(err);
          } finally {
            setSending(false);
          }
        }}
      >
        <label class="grow">
          <span class="sr-only">{t("chat.message")}</span>
          <textarea rows={2} value={text} placeholder={t("chat.message")} onInput={(e) => setText((e.target as HTMLTextAreaElement).value)} />
        </label>
        <button class="primary" type="submit" disabled={sending || !text.trim() || length > MESSAGE_MAX}>
          <Icon name="send" size={16} /> {t("chat.send")}
        </button>
      </form>
      {length > MESSAGE_MAX - 200 && <p class={length > MESSAGE_MAX ? "error-note" : "muted small"}>{t("chat.length", { n: length, max: MESSAGE_MAX })}</p>}
    </div>
  );
}
