import jsQR from "jsqr";
import { describe, expect, it } from "vitest";
import { byteCapacity, dataCodewords, encodeQr, QrTooLong, type QrMatrix } from "../src/qr/encode";

// Renders the matrix as the RGBA pixels of a canvas (4 px per module, 4 modules of quiet
// zone) and reads it back with an independent decoder.
function decode(qr: QrMatrix): string | null {
  const scale = 4;
  const quiet = 4;
  const side = (qr.size + quiet * 2) * scale;
  const px = new Uint8ClampedArray(side * side * 4).fill(255);
  for (let y = 0; y < qr.size; y++) {
    for (let x = 0; x < qr.size; x++) {
      if (!qr.modules[y][x]) continue;
      for (let dy = 0; dy < scale; dy++) {
        for (let dx = 0; dx < scale; dx++) {
          const o = (((y + quiet) * scale + dy) * side + (x + quiet) * scale + dx) * 4;
          px[o] = px[o + 1] = px[o + 2] = 0;
        }
      }
    }
  }
  return jsQR(px, side, side, { inversionAttempts: "dontInvert" })?.data ?? null;
}

const offerLink =
  "https://abc123.connect.example/pair#offer2=" +
  btoa(JSON.stringify({ v: 2, name: "Home", base_url: "https://abc123.connect.example", code: "x".repeat(43), expires_at: "2026-12-25T10:00:00Z" })).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");

describe("QR encoder", () => {
  it.each([
    ["one character", "a"],
    ["an empty text", ""],
    ["exactly version 1's capacity", "A".repeat(14)],
    ["one byte more than version 1", "A".repeat(15)],
    ["non-ASCII text as UTF-8", "台北三日遊 · とうきょう ✈"],
    ["a token", "wld_" + "0123456789abcdef".repeat(4)],
    ["a share link", offerLink],
    ["version 10's capacity", "z".repeat(213)],
    ["the 16-bit length of version 10 and above", "q".repeat(214)],
    ["a long text", "0123456789".repeat(60)],
  ])("reads back %s", (_, text) => {
    expect(decode(encodeQr(text))).toBe(text);
  });

  it("reads back under every mask pattern", () => {
    for (let mask = 0; mask < 8; mask++) expect(decode(encodeQr("mask test https://home.example/x", mask))).toBe("mask test https://home.example/x");
  });

  it("chooses the smallest version that holds the text, with the version-information block from 7", () => {
    for (const ver of [1, 2, 6, 7, 9, 10, 14, 20]) {
      const fit = encodeQr("k".repeat(byteCapacity(ver)));
      expect(fit.version).toBe(ver);
      expect(fit.size).toBe(ver * 4 + 17);
      const over = encodeQr("k".repeat(byteCapacity(ver) + 1));
      expect(over.version).toBe(ver + 1);
      expect(decode(over)).toBe("k".repeat(byteCapacity(ver) + 1));
    }
  });

  it("has the known level-M capacities", () => {
    expect([1, 5, 10, 40].map(dataCodewords)).toEqual([16, 86, 216, 2334]);
    expect([1, 10, 40].map(byteCapacity)).toEqual([14, 213, 2331]);
  });

  it("refuses a text that no version holds", () => {
    expect(() => encodeQr("x".repeat(2332))).toThrow(QrTooLong);
  });
});
