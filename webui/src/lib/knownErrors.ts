// The server's refusals that a person can act on, mapped to a text of the catalogs and, where
// the refusal is about one field, that field, so forms can show it beside the input.
import { ApiError } from "../api/client";
import type { MessageKey } from "../i18n/catalog";

interface Known {
  match: RegExp;
  key: MessageKey;
  field?: string;
}

const KNOWN: Known[] = [
  { match: /^title is required$/, key: "err.titleRequired", field: "title" },
  { match: /^trip title is required$/, key: "err.titleRequired", field: "title" },
  { match: /^name is required$/, key: "err.nameRequired", field: "name" },
  { match: /^remind_at must be RFC3339$/, key: "err.badTime", field: "remind_at" },
  { match: /^due_at must be RFC3339$/, key: "err.badTime", field: "due_at" },
  { match: /^url or note is required$/, key: "err.urlOrNote", field: "url" },
  { match: /^viewers cannot edit this trip$/, key: "err.viewerCannotEdit" },
  { match: /^trip not found$/, key: "err.tripNotFound" },
  { match: /^group not found$/, key: "err.groupNotFound", field: "group_id" },
  { match: /^group_id is required$/, key: "err.groupRequired", field: "group_id" },
  { match: /^photo not found/, key: "err.photoNotFound" },
  { match: /^trip and album must belong to the same group/, key: "err.albumOtherGroup" },
  { match: /^trip already linked$/, key: "err.albumTripLinked" },
  { match: /^day_number is required when the event/, key: "err.eventDayNeeded", field: "day_number" },
  { match: /^this trip was exported from a newer version/, key: "err.importNewer" },
  { match: /^you don't currently belong to any group/, key: "err.importNoGroup" },
  { match: /^invalid or expired code$/, key: "pair.usedOrExpired" },
  { match: /^push subscriptions are limited to paired devices/, key: "push.needsPairing" },
  { match: /request body too large|body too large/, key: "upload.tooLarge" },
  { match: /^photo processing failed$/, key: "upload.processing" },
  { match: /paid API/, key: "err.paidApi" },
  { match: /^this backend has no reachable address yet/, key: "people.noAddress" },
];

export function knownError(error: unknown): Known | null {
  if (!(error instanceof ApiError) || error.status === 0) return null;
  if (error.code === "PAID_API_FORBIDDEN") return KNOWN.find((k) => k.key === "err.paidApi")!;
  return KNOWN.find((k) => k.match.test(error.message)) ?? null;
}

/** The catalog key of a refusal about this field, or null. */
export function fieldErrorKey(error: unknown, field: string): MessageKey | null {
  const k = knownError(error);
  return k?.field === field ? k.key : null;
}
