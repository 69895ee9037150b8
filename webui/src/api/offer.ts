// Pairing links carry a small JSON offer, Base64url-encoded, in the URL fragment after
// "offer2=". The fragment never reaches a server, so the one-time code is not logged anywhere.

export interface PairingOffer {
  v: 2;
  name: string;
  base_url: string;
  code: string;
  expires_at: string;
}

export type OfferProblem = "missing" | "undecodable" | "version" | "incomplete";

export class OfferError extends Error {
  constructor(readonly problem: OfferProblem) {
    super(`pairing offer ${problem}`);
  }
}

/** The encoded offer after "#offer2=" or "&offer2=" in a fragment, or null. */
export function findOfferParam(fragment: string): string | null {
  const body = fragment.startsWith("#") ? fragment.slice(1) : fragment;
  for (const part of body.split("&")) {
    if (part.startsWith("offer2=")) return part.slice("offer2=".length);
  }
  return null;
}

function base64UrlToBytes(text: string): Uint8Array {
  let b64 = text.replace(/-/g, "+").replace(/_/g, "/");
  if (/[^A-Za-z0-9+/]/.test(b64)) throw new OfferError("undecodable");
  while (b64.length % 4 !== 0) b64 += "=";
  const bin = atob(b64);
  const bytes = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) bytes[i] = bin.charCodeAt(i);
  return bytes;
}

function text(value: unknown): string {
  return typeof value === "string" ? value.trim() : "";
}

/**
 * Decodes and checks an offer. An empty base_url is replaced by `fallbackBase` (the
 * address the page itself was loaded from): a server without a configured public address
 * writes its first link with an empty base, and that link is opened on the server itself.
 */
export function decodeOffer(encoded: string | null, fallbackBase = ""): PairingOffer {
  if (!encoded) throw new OfferError("missing");
  let raw: unknown;
  try {
    raw = JSON.parse(new TextDecoder("utf-8", { fatal: true }).decode(base64UrlToBytes(decodeURIComponent(encoded))));
  } catch (e) {
    if (e instanceof OfferError) throw e;
    throw new OfferError("undecodable");
  }
  if (typeof raw !== "object" || raw === null) throw new OfferError("undecodable");
  const o = raw as Record<string, unknown>;
  if (o.v !== 2) throw new OfferError("version");
  const base = (text(o.base_url) || fallbackBase.trim()).replace(/\/+$/, "");
  const offer: PairingOffer = {
    v: 2,
    name: text(o.name),
    base_url: base,
    code: text(o.code),
    expires_at: text(o.expires_at),
  };
  if (!offer.base_url || !offer.code || !offer.expires_at) throw new OfferError("incomplete");
  return offer;
}

export function offerExpired(offer: PairingOffer, now = Date.now()): boolean {
  const t = Date.parse(offer.expires_at);
  return Number.isFinite(t) && t <= now;
}
