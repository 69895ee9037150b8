// The servers this device is paired with, kept in localStorage. One is current; pages talk
// to it. Tokens stay on this device only.

export interface ServerEntry {
  id: string;
  base_url: string;
  name: string;
  token: string;
  user: { id: string; name: string; role: string };
  /** This device's own record on the server, when it could be told at pairing. */
  device_id?: string;
}

export interface KeyValueStore {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
}

// crypto.randomUUID exists only on https and localhost pages; a home server is often opened
// over plain http on the LAN, where getRandomValues still works.
function randomId(): string {
  const b = new Uint8Array(16);
  crypto.getRandomValues(b);
  return Array.from(b, (x) => x.toString(16).padStart(2, "0")).join("");
}

const SERVERS = "wandeloom.servers";
const CURRENT = "wandeloom.current";

export class ServerBook {
  constructor(private readonly store: KeyValueStore) {}

  list(): ServerEntry[] {
    try {
      const parsed = JSON.parse(this.store.getItem(SERVERS) ?? "[]");
      return Array.isArray(parsed) ? parsed : [];
    } catch {
      return [];
    }
  }

  current(): ServerEntry | null {
    const all = this.list();
    const id = this.store.getItem(CURRENT);
    return all.find((s) => s.id === id) ?? all[0] ?? null;
  }

  /** Adds or replaces the entry for the same server and user; the new one becomes current. */
  save(entry: Omit<ServerEntry, "id">): ServerEntry {
    const all = this.list();
    const same = all.find((s) => s.base_url === entry.base_url && s.user.id === entry.user.id);
    const saved: ServerEntry = { ...entry, id: same?.id ?? randomId() };
    const rest = all.filter((s) => s.id !== saved.id);
    this.store.setItem(SERVERS, JSON.stringify([...rest, saved]));
    this.store.setItem(CURRENT, saved.id);
    return saved;
  }

  select(id: string) {
    this.store.setItem(CURRENT, id);
  }

  remove(id: string) {
    const rest = this.list().filter((s) => s.id !== id);
    this.store.setItem(SERVERS, JSON.stringify(rest));
    if (this.store.getItem(CURRENT) === id) {
      if (rest[0]) this.store.setItem(CURRENT, rest[0].id);
      else this.store.removeItem(CURRENT);
    }
  }
}
