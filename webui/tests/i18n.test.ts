import { describe, expect, it } from "vitest";
import { LANGUAGES, translate, type MessageKey } from "../src/i18n";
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
