// Turning notifications on and off on this device: the browser's push subscription, made
// with the server's VAPID key and handed to the server for this paired device.
import type { ApiClient } from "../api/client";
import { dropPushSubscription, savePushSubscription, vapidKey } from "../api/push";

/** Why push cannot work here, or "ok". */
export type PushSupport = "ok" | "insecure" | "unsupported" | "denied";

export function pushSupport(): PushSupport {
  // Push needs a secure origin: https, or http on this machine itself.
  if (!isSecureContext) return "insecure";
  if (!("serviceWorker" in navigator) || !("PushManager" in window) || !("Notification" in window)) return "unsupported";
  if (Notification.permission === "denied") return "denied";
  return "ok";
}

/** URL-safe Base64 (the VAPID key's form) as bytes. */
export function base64UrlBytes(text: string): Uint8Array<ArrayBuffer> {
  const b64 = text.replace(/-/g, "+").replace(/_/g, "/") + "=".repeat((4 - (text.length % 4)) % 4);
  const raw = atob(b64);
  const out = new Uint8Array(new ArrayBuffer(raw.length));
  for (let i = 0; i < raw.length; i++) out[i] = raw.charCodeAt(i);
  return out;
}

export async function currentSubscription(): Promise<PushSubscription | null> {
  if (pushSupport() !== "ok") return null;
  const reg = await navigator.serviceWorker.getRegistration();
  return (await reg?.pushManager.getSubscription()) ?? null;
}

export class PushSetupError extends Error {
  constructor(readonly reason: "denied" | "noKey" | "unsupported") {
    super(reason);
  }
}

export async function enablePush(client: ApiClient): Promise<void> {
  if (pushSupport() !== "ok") throw new PushSetupError("unsupported");
  if ((await Notification.requestPermission()) !== "granted") throw new PushSetupError("denied");
  const key = await vapidKey(client);
  if (!key) throw new PushSetupError("noKey");
  const reg = await navigator.serviceWorker.ready;
  const sub = (await reg.pushManager.getSubscription()) ?? (await reg.pushManager.subscribe({ userVisibleOnly: true, applicationServerKey: base64UrlBytes(key) }));
  const json = sub.toJSON() as { endpoint: string; keys: { p256dh: string; auth: string } };
  await savePushSubscription(client, { endpoint: json.endpoint, keys: json.keys });
}

export async function disablePush(client: ApiClient): Promise<void> {
  const sub = await currentSubscription();
  if (!sub) return;
  await dropPushSubscription(client, sub.endpoint);
  await sub.unsubscribe();
}
