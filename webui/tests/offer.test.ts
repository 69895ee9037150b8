import { describe, expect, it } from "vitest";
import { decodeOffer, findOfferParam, OfferError } from "../src/api/offer";

const b64url = (bytes: Uint8Array) => btoa(String.fromCharCode(...bytes)).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
const enc = (value: unknown) => b64url(new TextEncoder().encode(typeof value === "string" ? value : JSON.stringify(value)));
const good = { v: 2, name: "家裡的伺服器", base_url: "https://home.example/", code: "abc_-123", expires_at: "2026-12-16T08:00:00+08:00" };

describe("findOfferParam", () => {
  it.each([
    ["#offer2=AAA", "AAA"],
    ["#x=1&offer2=BBB", "BBB"],
    ["offer2=CCC&y=2", "CCC"],
    ["#myoffer2=DDD", null],
    ["#", null],
    ["", null],
  ])("%s -> %s", (fragment, want) => expect(findOfferParam(fragment)).toBe(want));
});

describe("decodeOffer", () => {
  it("decodes a version 2 offer, UTF-8 names included, and drops the base's trailing slash", () => {
    expect(decodeOffer(enc(good))).toEqual({ ...good, base_url: "https://home.example" });
  });

  it.each<[string, string | null, OfferError["problem"]]>([
    ["no offer at all", null, "missing"],
    ["not Base64url", "!!!", "undecodable"],
    ["not JSON", enc("{nope"), "undecodable"],
    ["not an object", enc("42"), "undecodable"],
    ["invalid UTF-8", b64url(new Uint8Array([0xff, 0xfe, 0x7b])), "undecodable"],
    ["version 1", enc({ ...good, v: 1 }), "version"],
    ["version as text", enc({ ...good, v: "2" }), "version"],
    ["no code", enc({ ...good, code: "" }), "incomplete"],
    ["no expiry", enc({ ...good, expires_at: undefined }), "incomplete"],
    ["blank base and no page address", enc({ ...good, base_url: "  " }), "incomplete"],
  ])("refuses %s", (_, encoded, problem) => {
    expect(() => decodeOffer(encoded)).toThrow(expect.objectContaining({ problem }));
  });

  it("takes the page's own address when the offer has no base", () => {
    const offer = decodeOffer(enc({ ...good, base_url: "" }), "http://127.0.0.1:9088");
    expect(offer.base_url).toBe("http://127.0.0.1:9088");
  });

  it("keeps the offer's own base over the page's address", () => {
    expect(decodeOffer(enc(good), "http://elsewhere").base_url).toBe("https://home.example");
  });
});
