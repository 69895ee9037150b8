import { useEffect, useState } from "preact/hooks";
import { ApiError } from "../api/client";
import { createGroup as postGroup, listGroups } from "../api/groups";
import { createTrip, deleteTrip, getTrip, updateTrip } from "../api/trips";
import type { StrandedStop } from "../api/types";
import { Link, useApp } from "../app-context";
import { Dialog } from "../components/Dialog";
import { ErrorNote } from "../components/ErrorNote";
import { Icon } from "../components/Icon";
import { useLoad } from "../components/useLoad";
import { useI18n } from "../i18n";
import { datePart } from "../itinerary/group";

interface Form {
  title: string;
  destination: string;
  start_date: string;
  end_date: string;
  status: string;
  group_id: string;
}

interface Stranded {
  days: number;
  stops: StrandedStop[];
  blocks: number;
}

export function TripFormPage({ tripId }: { tripId?: string }) {
  const { t } = useI18n();
  const { client, navigate } = useApp();
  const groups = useLoad(() => listGroups(client!), [client]);
  const trip = useLoad(() => (tripId ? getTrip(client!, tripId) : Promise.resolve(null)), [client, tripId]);
  const [form, setForm] = useState<Form>({ title: "", destination: "", start_date: "", end_date: "", status: "planning", group_id: "" });
  const [error, setError] = useState<unknown>(null);
  const [busy, setBusy] = useState(false);
  const [stranded, setStranded] = useState<Stranded | null>(null);
  const [newGroup, setNewGroup] = useState("");
  const [confirmDelete, setConfirmDelete] = useState(false);

  useEffect(() => {
    const tr = trip.data;
    if (tr)
      setForm({
        title: tr.title,
        destination: tr.destination,
        start_date: datePart(tr.start_date) ?? "",
        end_date: datePart(tr.end_date) ?? "",
        status: tr.status,
        group_id: tr.group_id ?? "",
      });
  }, [trip.data]);
  useEffect(() => {
    if (!tripId && !form.group_id && groups.data?.[0]) setForm((f) => ({ ...f, group_id: groups.data![0].id }));
  }, [groups.data]);

  const set = (k: keyof Form) => (e: Event) => setForm({ ...form, [k]: (e.target as HTMLInputElement).value });

  async function save(shortlistStranded = false) {
    setBusy(true);
    setError(null);
    try {
      if (tripId) {
        await updateTrip(client!, tripId, { ...form, shortlist_stranded_stops: shortlistStranded });
        navigate(`/trips/${tripId}`);
      } else {
        const created = await createTrip(client!, form);
        navigate(`/trips/${created.id}`, true);
      }
    } catch (e) {
      if (e instanceof ApiError && e.code === "STOPS_OUTSIDE_TRIP") {
        setStranded({
          days: Number(e.body.days ?? 0),
          stops: (e.body.stops as StrandedStop[]) ?? [],
          blocks: Number(e.body.blocks ?? 0),
        });
      } else setError(e);
    } finally {
      setBusy(false);
    }
  }

  async function createGroup(e: Event) {
    e.preventDefault();
    setError(null);
    try {
      const g = await postGroup(client!, newGroup);
      setNewGroup("");
      setForm((f) => ({ ...f, group_id: g.id }));
      groups.reload();
    } catch (err) {
      setError(err);
    }
  }

  async function remove() {
    try {
      await deleteTrip(client!, tripId!);
      navigate("/", true);
    } catch (e) {
      setError(e);
    }
  }

  const noGroups = groups.data && groups.data.length === 0;
  return (
    <section class="page narrow">
      <div class="page-head">
        <Link href={tripId ? `/trips/${tripId}` : "/"} class="icon-btn" aria-label={t("common.back")}>
          <Icon name="back" />
        </Link>
        <h1>{tripId ? t("tripForm.editTitle") : t("tripForm.newTitle")}</h1>
      </div>
      <ErrorNote error={groups.error || trip.error} />
      {noGroups && (
        <form class="card form" onSubmit={createGroup}>
          <p>{t("tripForm.noGroups")}</p>
          <label>
            <span>{t("tripForm.groupName")}</span>
            <input required value={newGroup} onInput={(e) => setNewGroup((e.target as HTMLInputElement).value)} />
          </label>
          <button type="submit">{t("tripForm.createGroup")}</button>
        </form>
      )}
      <form
        class="card form"
        onSubmit={(e) => {
          e.preventDefault();
          save();
        }}
      >
        <label>
          <span>{t("tripForm.title")}</span>
          <input required value={form.title} onInput={set("title")} name="title" />
        </label>
        <label>
          <span>{t("tripForm.destination")}</span>
          <input value={form.destination} onInput={set("destination")} name="destination" />
        </label>
        <div class="two">
          <label>
            <span>{t("tripForm.start")}</span>
            <input type="date" required value={form.start_date} onInput={set("start_date")} name="start_date" />
          </label>
          <label>
            <span>{t("tripForm.end")}</span>
            <input type="date" required value={form.end_date} min={form.start_date} onInput={set("end_date")} name="end_date" />
          </label>
        </div>
        <label>
          <span>{t("tripForm.group")}</span>
          <select required value={form.group_id} onChange={set("group_id")} name="group_id">
            {groups.data?.map((g) => (
              <option value={g.id}>{g.name}</option>
            ))}
          </select>
        </label>
        <ErrorNote error={error} />
        <div class="actions">
          <button class="primary" type="submit" disabled={busy || !form.group_id}>
            {tripId ? t("common.save") : t("tripForm.create")}
          </button>
          {tripId &&
            (confirmDelete ? (
              <button type="button" class="danger" onClick={remove}>
                {t("tripForm.confirmDelete")}
              </button>
            ) : (
              <button type="button" class="ghost" onClick={() => setConfirmDelete(true)}>
                <Icon name="trash" /> {t("tripForm.delete")}
              </button>
            ))}
        </div>
      </form>
      {stranded && (
        <Dialog title={t("stranded.title")} onClose={() => setStranded(null)}>
          <p>{t("stranded.body", { days: stranded.days })}</p>
          {stranded.stops.length > 0 && (
            <ul class="plain-list">
              {stranded.stops.map((s) => (
                <li>
                  {t("stranded.stop", { name: s.place_name, day: s.day_number })}
                </li>
              ))}
            </ul>
          )}
          {stranded.blocks > 0 && <p>{t("stranded.blocks", { n: stranded.blocks })}</p>}
          <div class="actions">
            <button
              class="primary"
              type="button"
              onClick={() => {
                setStranded(null);
                save(true);
              }}
            >
              {t("stranded.confirm")}
            </button>
            <button type="button" onClick={() => setStranded(null)}>
              {t("stranded.cancel")}
            </button>
          </div>
        </Dialog>
      )}
    </section>
  );
}
