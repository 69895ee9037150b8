// Generated pairing links: whatever a fragment holds, reading it either gives a well-formed
// offer or an OfferError, and a well-formed offer is always read back exactly.
import fc from "fast-check";
import { describe, expect, it } from "vitest";
import { decodeOffer, findOfferParam, OfferError, type PairingOffer } from "../src/api/offer";

function b64url(bytes: Uint8Array): string {
  let bin = "";
  for (let i = 0; i < bytes.length; i += 0x8000) bin += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(bin).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
}
const enc = (value: unknown) => b64url(new TextEncoder().encode(JSON.stringify(value)));

// Fixed seed: a failure repeats; fast-check prints the seed and the shrunk input.
const params = { seed: 1, numRuns: 2000 } as const;

// Reads a fragment as the pairing page does; anything but an offer or an OfferError fails.
function read(fragment: string, fallbackBase = ""): PairingOffer | OfferError {
  try {
    return decodeOffer(findOfferParam(fragment), fallbackBase);
  } catch (e) {
    if (e instanceof OfferError) return e;
    throw e;
  }
}

function expectWellFormed(offer: PairingOffer) {
  expect(offer.v).toBe(2);
  for (const key of ["name", "base_url", "code", "expires_at"] as const) expect(typeof offer[key]).toBe("string");
  for (const key of ["name", "code", "expires_at"] as const) expect(offer[key]).toBe(offer[key].trim());
  expect(offer.base_url).not.toBe("");
  expect(offer.base_url.endsWith("/")).toBe(false);
  expect(offer.code).not.toBe("");
  expect(offer.expires_at).not.toBe("");
}

const blank = fc.constantFrom("", " ", "\t\n ");
const filled = fc.string({ unit: "grapheme", minLength: 1, maxLength: 40 }).filter((s) => s.trim() !== "");
const wellFormed = fc.record({
  name: fc.oneof(filled, blank),
  base_url: fc.tuple(fc.webUrl(), fc.constantFrom("", "/", "//")).map(([u, slash]) => u + slash),
  code: filled,
  expires_at: fc.oneof(fc.date({ noInvalidDate: true }).map((d) => d.toISOString()), filled),
});
// Other fragment parameters: no "&", and never an earlier "offer2=".
const otherParam = fc
  .string({ maxLength: 12 })
  .filter((p) => !p.includes("&") && !p.replace(/^#/, "").startsWith("offer2="));
const placed = (encoded: string) =>
  fc
    .tuple(fc.array(otherParam, { maxLength: 3 }), fc.array(otherParam, { maxLength: 3 }), fc.boolean())
    .map(([before, after, hash]) => (hash ? "#" : "") + [...before, "offer2=" + encoded, ...after].join("&"));
const notText = fc.oneof(fc.integer(), fc.boolean(), fc.constant(null), fc.array(fc.string()), fc.object());

// The offer as the page must show it.
const expected = (o: { name: string; base_url: string; code: string; expires_at: string }): PairingOffer => ({
  v: 2,
  name: o.name.trim(),
  base_url: o.base_url.trim().replace(/\/+$/, ""),
  code: o.code.trim(),
  expires_at: o.expires_at.trim(),
});

describe("reading pairing links", () => {
  it("reads every well-formed offer back exactly, wherever it stands in the fragment", () => {
    fc.assert(
      fc.property(
        wellFormed.chain((o) => placed(enc({ v: 2, ...o })).map((fragment) => ({ o, fragment }))),
        ({ o, fragment }) => {
          expect(read(fragment)).toEqual(expected(o));
        },
      ),
      params,
    );
  }, 60_000);

  it("refuses an offer with a required field missing, blank or not text, or another version", () => {
    const required = fc.constantFrom("base_url", "code", "expires_at");
    const broken = fc.oneof(
      fc.tuple(required, fc.oneof(fc.constant(undefined), blank, notText)).map(([key, value]) => ({
        change: { [key]: value } as Record<string, unknown>,
        problem: "incomplete",
      })),
      fc.oneof(fc.constant(undefined), fc.integer().filter((v) => v !== 2), fc.constant("2"), fc.constant(2.5), notText)
        .map((v) => ({ change: { v } as Record<string, unknown>, problem: "version" })),
    );
    fc.assert(
      fc.property(wellFormed, broken, (o, { change, problem }) => {
        const got = read("#offer2=" + enc({ v: 2, ...o, ...change }));
        expect(got).toBeInstanceOf(OfferError);
        expect((got as OfferError).problem).toBe(problem);
      }),
      params,
    );
  }, 60_000);

  it("never fails otherwise on random fragments and mangled or cut Base64", () => {
    const mangled = fc
      .tuple(wellFormed, fc.nat(), fc.nat(), fc.constantFrom("cut", "flip", "insert", "pad", "percent"), fc.string({ maxLength: 3 }))
      .map(([o, at, by, how, extra]) => {
        const e = enc({ v: 2, ...o });
        const i = at % (e.length + 1);
        switch (how) {
          case "cut":
            return e.slice(0, i);
          case "flip":
            return e.slice(0, i) + String.fromCharCode((e.charCodeAt(i) || 65) ^ (1 + (by % 127))) + e.slice(i + 1);
          case "insert":
            return e.slice(0, i) + extra + e.slice(i);
          case "pad":
            return e + "=".repeat(1 + (by % 3));
          default:
            return e.slice(0, i) + "%" + extra + e.slice(i);
        }
      });
    const fragment = fc.oneof(
      fc.string({ unit: "binary", maxLength: 200 }),
      fc.string({ unit: "binary", maxLength: 200 }).map((s) => "#offer2=" + s),
      fc.uint8Array({ maxLength: 300 }).map((b) => "#offer2=" + b64url(b)),
      fc.jsonValue().map((v) => "#offer2=" + enc(v)),
      mangled.chain(placed),
      fc.constantFrom("#", "&", "#&", "##offer2=", "offer2=", "#&offer2=&", "#offer2=#offer2="),
    );
    fc.assert(
      fc.property(fragment, fc.oneof(fc.constant(""), fc.webUrl()), (f, fallback) => {
        const got = read(f, fallback);
        if (!(got instanceof OfferError)) expectWellFormed(got);
      }),
      { ...params, numRuns: 5000 },
    );
  }, 60_000);

  it("reads huge links: a long parameter list, a deeply nested document, a long offer", () => {
    const deep = b64url(new TextEncoder().encode("[".repeat(200000) + "]".repeat(200000)));
    const long = { v: 2, name: "n".repeat(1 << 20), base_url: "https://h.example", code: "c", expires_at: "e" };
    for (const f of ["#" + "x=1&".repeat(100000) + "offer2=" + enc(long), "#offer2=" + deep, "#offer2=" + "A".repeat(1 << 22)]) {
      const got = read(f);
      if (!(got instanceof OfferError)) expectWellFormed(got);
    }
    expect(read("#" + "x=1&".repeat(100000) + "offer2=" + enc(long))).toEqual(expected(long));
  }, 60_000);
});
