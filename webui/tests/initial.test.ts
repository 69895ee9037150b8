import { describe, expect, it } from "vitest";
import { initialOf } from "../src/lib/initial";

describe("a trip's initial", () => {
  it.each([
    ["kyoto", "K"],
    ["台北三日遊", "台"],
    ["🏖️ Beach week", "🏖️"],
    ["👨‍👩‍👧 family", "👨‍👩‍👧"],
    ["🇯🇵 Japan", "🇯🇵"],
    ["  ", "·"],
  ])("%s → %s", (title, want) => expect(initialOf(title)).toBe(want));
});
