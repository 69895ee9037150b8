import { describe, expect, it } from "vitest";
import { fileShareOnce, sharedItem } from "../src/lib/share";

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

describe("filing a share", () => {
  const memory = () => {
    const m = new Map<string, string>();
    return { getItem: (k: string) => m.get(k) ?? null, setItem: (k: string, v: string) => void m.set(k, v) };
  };

  it("files once when the page mounts again while filing and when the address is opened again", async () => {
    const storage = memory();
    let filed = 0;
    const file = () => new Promise<void>((ok) => setTimeout(() => (filed++, ok()), 5));
    // Two mounts at once, then a reload of the same address.
    await Promise.all([fileShareOnce("?url=a", storage, file), fileShareOnce("?url=a", storage, file)]);
    await fileShareOnce("?url=a", storage, file);
    expect(filed).toBe(1);
    await fileShareOnce("?url=b", storage, file);
    expect(filed).toBe(2);
  });

  it("a failed filing is tried again", async () => {
    const storage = memory();
    let calls = 0;
    const file = () => (++calls === 1 ? Promise.reject(new Error("offline")) : Promise.resolve());
    await expect(fileShareOnce("?url=c", storage, file)).rejects.toThrow("offline");
    await fileShareOnce("?url=c", storage, file);
    await fileShareOnce("?url=c", storage, file);
    expect(calls).toBe(2);
  });
});
