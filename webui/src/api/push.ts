// Push subscription endpoints and the test notification.
import type { ApiClient } from "./client";

export const vapidKey = (c: ApiClient) => c.get<{ public_key: string }>("/api/push/vapid-key").then((r) => r.public_key);
export const savePushSubscription = (c: ApiClient, sub: { endpoint: string; keys: { p256dh: string; auth: string } }) => c.post("/api/push/subscriptions", sub);
export const dropPushSubscription = (c: ApiClient, endpoint: string) => c.request("DELETE", "/api/push/subscriptions", { endpoint });
export const sendTestNotification = (c: ApiClient, message = "") => c.post<{ success: boolean }>("/api/notifications/test", message ? { message } : {});
