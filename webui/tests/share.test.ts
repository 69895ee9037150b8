import { describe, expect, it } from "vitest";
import { sharedItem } from "../src/lib/share";

describe("what the share sheet hands over", () => {
  it.each([
    // title, text, url → the inbox item
    ["Fika", "Coffee https://maps.example/@25.05,121.52,17z", "https://maps.example/@25.05,121.52,17z", { url: "https://maps.example/@25.05,121.52,17z", note: "Fika\nCoffee" }],
    // Some apps put the link only in the text.
    ["", "Look at this https://maps.example/x please", "", { url: "https://maps.example/x", note: "Look at this please" }],
    // A title repeated as the text is kept once.
    ["Night market", "Night market", "", { url: "", note: "Night market" }],
    ["", "", "https://maps.example/y", { url: "https://maps.example/y", note: "" }],
  ])("title %j, text %j, url %j", (title, text, url, want) => {
    expect(sharedItem(new URLSearchParams({ title, text, url }))).toEqual(want);
  });

  it("nothing shared files nothing", () => {
    expect(sharedItem(new URLSearchParams(""))).toBeNull();
  });
});
