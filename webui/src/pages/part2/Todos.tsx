import { useState } from "preact/hooks";
import { checkTodo, createTodo, deleteTodo, listTodos, listTripMembers, updateTodo, type TodoFields } from "../../api/todos";
import { getTrip } from "../../api/trips";
import type { Todo, TripMember } from "../../api/types2";
import { useApp } from "../../app-context";
import { Dialog } from "../../components/Dialog";
import { ErrorNote, FieldError } from "../../components/ErrorNote";
import { Icon } from "../../components/Icon";
import { PushToggle } from "../../components/PushToggle";
import { useLoad } from "../../components/useLoad";
import { useI18n, type I18n } from "../../i18n";
import { instantToWall, ownTimeZone, wallToInstant } from "../../lib/zoneTime";
import { TripHeader } from "./TripHeader";

const INTERVALS = [0, 15, 60, 180, 1440];
const TITLE_MAX = 200;

/** A repeat interval in the largest whole unit. */
export function every(t: I18n["t"], minutes: number): string {
  if (minutes % 1440 === 0) return t("todos.everyDays", { n: minutes / 1440 });
  if (minutes % 60 === 0) return t("todos.everyHours", { n: minutes / 60 });
  return t("todos.everyMinutes", { n: minutes });
}

export function TodosPage({ tripId }: { tripId: string }) {
  const { t, lang } = useI18n();
  const { client, server } = useApp();
  const zone = ownTimeZone();
  const me = server?.user.id ?? "";
  const trip = useLoad(() => getTrip(client!, tripId), [client, tripId]);
  const todos = useLoad(() => listTodos(client!, tripId), [client, tripId]);
  const members = useLoad(() => listTripMembers(client!, tripId).catch(() => [] as TripMember[]), [client, tripId]);
  const [editing, setEditing] = useState<Todo | "new" | null>(null);
  const [confirmDelete, setConfirmDelete] = useState<string | null>(null);
  const [error, setError] = useState<unknown>(null);
  const canEdit = trip.data?.role !== "viewer";
  const when = (iso?: string) => (iso ? new Intl.DateTimeFormat(lang, { timeZone: zone, dateStyle: "medium", timeStyle: "short" }).format(new Date(iso)) : "");

  async function act(fn: () => Promise<unknown>) {
    setError(null);
    try {
      await fn();
      todos.reload();
    } catch (e) {
      setError(e);
    }
  }

  const list = todos.data ?? [];
  return (
    <section class="page narrow">
      <TripHeader tripId={tripId} title={t("todos.title")} tripTitle={trip.data?.title}>
        {canEdit && (
          <button type="button" class="primary" onClick={() => setEditing("new")}>
            <Icon name="plus" /> <span>{t("todos.new")}</span>
          </button>
        )}
      </TripHeader>
      <div class="card">
        <h2 class="small-h">{t("todos.remindersHere")}</h2>
        <PushToggle compact />
      </div>
      <ErrorNote error={todos.error || error} />
      {todos.loading && !todos.data && <p class="muted">{t("common.loading")}</p>}
      {todos.data && list.length === 0 && (
        <div class="empty card">
          <p>{canEdit ? t("todos.empty") : t("todos.emptyViewer")}</p>
        </div>
      )}
      <ul class="rows todo-list">
        {list.map((todo) => {
          const mine = todo.assignees.find((a) => a.user_id === me);
          const done = !!mine?.done_at;
          return (
            <li class={done ? "row todo done" : "row todo"} data-testid="todo" data-title={todo.title}>
              <label class="check-big">
                <input type="checkbox" checked={done} onChange={() => act(() => checkTodo(client!, tripId, todo.id, !done))} aria-label={t("todos.doneForMe", { title: todo.title })} />
              </label>
              <div class="grow">
                <strong class="todo-title">{todo.title}</strong>
                <div class="muted small">
                  {todo.due_at && (
                    <span>
                      <Icon name="calendar" size={12} /> {t("todos.due", { when: when(todo.due_at) })}{" "}
                    </span>
                  )}
                  {todo.remind_at && (
                    <span>
                      <Icon name="bell" size={12} /> {t("todos.remind", { when: when(todo.remind_at) })}
                      {todo.remind_interval_minutes > 0 && ` · ${every(t, todo.remind_interval_minutes)}`}
                    </span>
                  )}
                </div>
                <ul class="chips" aria-label={t("todos.assignees")}>
                  {todo.assignees.map((a) => (
                    <li class={a.done_at ? "chip ok" : "chip"}>
                      {a.done_at && <Icon name="check" size={12} />} {a.user_id === me ? t("todos.me") : a.name}
                      <span class="sr-only">{a.done_at ? t("todos.hasDone") : t("todos.notDone")}</span>
                    </li>
                  ))}
                </ul>
              </div>
              {canEdit && (
                <div class="row-tools">
                  <button type="button" class="icon-btn" aria-label={t("todos.edit", { title: todo.title })} onClick={() => setEditing(todo)}>
                    <Icon name="edit" />
                  </button>
                  {confirmDelete === todo.id ? (
                    <button type="button" class="danger" onClick={() => act(() => deleteTodo(client!, tripId, todo.id)).then(() => setConfirmDelete(null))}>
                      {t("todos.confirmDelete")}
                    </button>
                  ) : (
                    <button type="button" class="icon-btn" aria-label={t("todos.delete", { title: todo.title })} onClick={() => setConfirmDelete(todo.id)}>
                      <Icon name="trash" />
                    </button>
                  )}
                </div>
              )}
            </li>
          );
        })}
      </ul>
      {editing && (
        <TodoDialog
          todo={editing === "new" ? null : editing}
          members={members.data ?? []}
          me={me}
          zone={zone}
          onClose={() => setEditing(null)}
          onSave={async (fields) => {
            if (editing === "new") await createTodo(client!, tripId, fields);
            else await updateTodo(client!, tripId, editing.id, fields);
            setEditing(null);
            todos.reload();
          }}
        />
      )}
    </section>
  );
}

function TodoDialog(props: { todo: Todo | null; members: TripMember[]; me: string; zone: string; onClose: () => void; onSave: (f: TodoFields) => Promise<void> }) {
  const { t } = useI18n();
  const todo = props.todo;
  const [title, setTitle] = useState(todo?.title ?? "");
  const [due, setDue] = useState(instantToWall(todo?.due_at, props.zone));
  const [remind, setRemind] = useState(instantToWall(todo?.remind_at, props.zone));
  const [interval, setInterval] = useState(todo?.remind_interval_minutes ?? 0);
  const [assignees, setAssignees] = useState<string[]>(todo ? todo.assignees.map((a) => a.user_id) : []);
  const [error, setError] = useState<unknown>(null);
  const [busy, setBusy] = useState(false);
  // Only the trip's own members can be assigned; with nobody chosen the to-do is the caller's.
  const people = props.members.map((m) => ({ user_id: m.user_id, name: m.user_id === props.me ? t("todos.me") : m.name || m.email }));
  const toggle = (id: string) => setAssignees(assignees.includes(id) ? assignees.filter((x) => x !== id) : [...assignees, id]);

  async function submit(e: Event) {
    e.preventDefault();
    setBusy(true);
    setError(null);
    try {
      // The dialog stays open on a refusal, so nothing typed is lost.
      await props.onSave({ title: title.trim(), due_at: wallToInstant(due, props.zone) ?? (todo?.due_at ? "" : null), remind_at: wallToInstant(remind, props.zone) ?? (todo?.remind_at ? "" : null), remind_interval_minutes: remind ? interval : 0, assignee_ids: assignees });
    } catch (err) {
      setError(err);
    } finally {
      setBusy(false);
    }
  }
  return (
    <Dialog title={todo ? t("todos.editTitle") : t("todos.newTitle")} onClose={props.onClose}>
      <form class="form" onSubmit={submit}>
        <label>
          <span>{t("todos.fieldTitle")}</span>
          <input value={title} required maxLength={TITLE_MAX} onInput={(e) => setTitle((e.target as HTMLInputElement).value)} />
          <span class="muted small counter">{t("common.count", { n: title.length, max: TITLE_MAX })}</span>
          <FieldError error={error} field="title" />
        </label>
        <p class="muted small">{t("todos.zone", { zone: props.zone })}</p>
        <div class="two">
          <label>
            <span>{t("todos.fieldDue")}</span>
            <input type="datetime-local" value={due} onInput={(e) => setDue((e.target as HTMLInputElement).value)} />
            <FieldError error={error} field="due_at" />
          </label>
          <label>
            <span>{t("todos.fieldRemind")}</span>
            <input type="datetime-local" value={remind} onInput={(e) => setRemind((e.target as HTMLInputElement).value)} />
            <FieldError error={error} field="remind_at" />
          </label>
        </div>
        <label>
          <span>{t("todos.fieldRepeat")}</span>
          <select value={String(interval)} disabled={!remind} onChange={(e) => setInterval(Number((e.target as HTMLSelectElement).value))}>
            {INTERVALS.map((n) => (
              <option value={String(n)}>{n === 0 ? t("todos.once") : every(t, n)}</option>
            ))}
          </select>
        </label>
        <fieldset class="plain">
          <legend>{t("todos.assignees")}</legend>
          {people.map((p) => (
            <label class="check">
              <input type="checkbox" checked={assignees.includes(p.user_id)} onChange={() => toggle(p.user_id)} />
              <span>{p.name}</span>
            </label>
          ))}
          <p class="muted small">{t("todos.onlyMembers")}</p>
        </fieldset>
        <ErrorNote error={error} />
        <div class="actions">
          <button type="button" class="ghost" onClick={props.onClose}>
            {t("common.cancel")}
          </button>
          <button class="primary" type="submit" disabled={busy}>
            {busy ? t("common.saving") : t("common.save")}
          </button>
        </div>
      </form>
    </Dialog>
  );
}
