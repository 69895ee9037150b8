import { describe, expect, it } from "vitest";
import { LANGUAGES, makeI18n, translate, type MessageKey } from "../src/i18n";
import en from "../src/i18n/en";
import ja from "../src/i18n/ja";
import zhTW from "../src/i18n/zh-TW";

const placeholders = (text: string) => [...new Set(text.match(/\{\w+\}/g) ?? [])].sort();

describe("catalogs", () => {
  it.each([
    ["zh-TW", zhTW],
    ["ja", ja],
  ])("%s fills the same placeholders as English in every text", (_, catalog) => {
    const wrong = (Object.keys(en) as MessageKey[]).filter(
      (k) => JSON.stringify(placeholders(catalog[k])) !== JSON.stringify(placeholders(en[k])),
    );
    expect(wrong).toEqual([]);
  });

  it("falls back to zh-TW as the default and formats numbers per language", () => {
    expect(LANGUAGES[0]).toBe("zh-TW");
    expect(translate("en", "places.count", { n: 1 })).toBe("1 place");
    expect(translate("en", "places.count", { n: 1200 })).toBe("1,200 places");
    expect(translate("zh-TW", "places.count", { n: 2 })).toBe("共 2 個地點");
    expect(translate("ja", "itinerary.day", { n: 3 })).toBe("3 日目");
  });
});

describe("moments", () => {
  it("are written in the app's language, whatever the browser's", () => {
    const at = "2026-12-18T05:00:00Z";
    const shown = Object.fromEntries(LANGUAGES.map((l) => [l, makeI18n(l, () => {}).when(at)]));
    expect(shown.en).toMatch(/^Dec 18, 2026/);
    expect(shown.ja).toMatch(/^2026\/12\/18/);
    expect(shown["zh-TW"]).toMatch(/^2026年12月18日/);
    expect(makeI18n("en", () => {}).when(Date.parse(at))).toBe(shown.en);
  });

  it("say nothing for no moment or a broken one", () => {
    const { when } = makeI18n("en", () => {});
    expect([when(null), when(undefined), when(""), when("not a time")]).toEqual(["", "", "", ""]);
  });
});
