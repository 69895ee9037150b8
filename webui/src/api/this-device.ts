// Which of the person's devices is this one: the pair answer carries the token but not the
// device's id, so right after pairing the newest device of this person with the name just
// given is taken as this one (the devices page marks it, and revoking it signs out here).
import { ApiClient, type Fetch } from "./client";
import type { ServerBook, ServerEntry } from "./servers";

interface DeviceRow {
  id: string;
  name: string;
  kind: string;
  user_id: string;
  created_at: string;
}

export async function rememberDevice(entry: ServerEntry, deviceName: string, book: ServerBook, fetchImpl?: Fetch): Promise<ServerEntry> {
  try {
    const rows = await new ApiClient(entry, fetchImpl).get<DeviceRow[]>("/api/devices");
    const name = deviceName.trim() || "Device";
    const mine = rows.filter((d) => d.kind === "user" && d.user_id === entry.user.id && d.name === name);
    mine.sort((a, b) => b.created_at.localeCompare(a.created_at));
    if (!mine[0]) return entry;
    const { id: _, ...rest } = entry;
    return book.save({ ...rest, device_id: mine[0].id });
  } catch {
    return entry;
  }
}
