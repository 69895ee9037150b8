// Pairing a device: POST base_url + /api/pair with the offer's one-time code. The
// idempotency key is made once per code and kept until the pairing succeeded, so a retry
// after a lost answer replays the same device instead of failing on a used code.

import { ApiClient, type Fetch } from "./client";
import type { PairingOffer } from "./offer";
import type { ServerBook, KeyValueStore, ServerEntry } from "./servers";
import type { PairResponse } from "./types";

export function randomHexKey(bytes = 32): string {
  const b = new Uint8Array(bytes);
  crypto.getRandomValues(b);
  return Array.from(b, (x) => x.toString(16).padStart(2, "0")).join("");
}

function keySlot(offer: PairingOffer) {
  return `wandeloom.pairkey.${offer.base_url}#${offer.code}`;
}

export function idempotencyKeyFor(offer: PairingOffer, store: KeyValueStore): string {
  const slot = keySlot(offer);
  let key = store.getItem(slot);
  if (!key || !/^[0-9a-f]{64}$/.test(key)) {
    key = randomHexKey();
    store.setItem(slot, key);
  }
  return key;
}

export async function pairDevice(
  offer: PairingOffer,
  deviceName: string,
  store: KeyValueStore,
  book: ServerBook,
  fetchImpl?: Fetch,
): Promise<ServerEntry> {
  const key = idempotencyKeyFor(offer, store);
  const client = new ApiClient({ base_url: offer.base_url, token: "" }, fetchImpl);
  const res = await client.post<PairResponse>("/api/pair", {
    code: offer.code,
    device_name: deviceName,
    idempotency_key: key,
  });
  const entry = book.save({
    base_url: offer.base_url,
    name: res.backend?.name || offer.name || offer.base_url,
    token: res.device_token,
    user: res.user,
  });
  store.removeItem(keySlot(offer));
  return entry;
}

export function defaultDeviceName(userAgent: string): string {
  const os = /Android/.test(userAgent)
    ? "Android"
    : /iPhone|iPad/.test(userAgent)
      ? "iOS"
      : /Mac OS X/.test(userAgent)
        ? "macOS"
        : /Windows/.test(userAgent)
          ? "Windows"
          : /Linux/.test(userAgent)
            ? "Linux"
            : "";
  const browser = /Edg\//.test(userAgent)
    ? "Edge"
    : /Firefox\//.test(userAgent)
      ? "Firefox"
      : /Chrome\//.test(userAgent)
        ? "Chrome"
        : /Safari\//.test(userAgent)
          ? "Safari"
          : "Browser";
  return os ? `${browser} on ${os}` : browser;
}
