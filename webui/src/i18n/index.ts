// Every UI text comes from a catalog; English is the reference that the others must match
// key for key (the type check fails on a missing key). zh-TW is the default language.

import { createContext } from "preact";
import { useContext } from "preact/hooks";
import en from "./en";
import ja from "./ja";
import zhTW from "./zh-TW";
import type { Catalog, MessageKey } from "./catalog";

export type { Catalog, MessageKey } from "./catalog";
export const LANGUAGES = ["zh-TW", "en", "ja"] as const;
export type Lang = (typeof LANGUAGES)[number];

const catalogs: Record<Lang, Catalog> = { "zh-TW": zhTW, en, ja };
const LANG_KEY = "wandeloom.lang";

export function storedLang(store: Pick<Storage, "getItem"> | null): Lang {
  const v = store?.getItem(LANG_KEY);
  return (LANGUAGES as readonly string[]).includes(v ?? "") ? (v as Lang) : "zh-TW";
}

export function saveLang(store: Pick<Storage, "setItem">, lang: Lang) {
  store.setItem(LANG_KEY, lang);
}

export type Params = Record<string, string | number>;

/**
 * A text may hold plural forms separated by "|" ("{n} day|{n} days"); the first numeric
 * parameter picks one by the language's plural rules (first form for "one", else the last).
 */
export function translate(lang: Lang, key: MessageKey, params?: Params): string {
  let text: string = catalogs[lang][key] ?? en[key] ?? key;
  if (text.includes("|")) {
    const forms = text.split("|");
    const n = Object.values(params ?? {}).find((v) => typeof v === "number");
    text = typeof n === "number" && new Intl.PluralRules(lang).select(n) === "one" ? forms[0] : forms[forms.length - 1];
  }
  if (!params) return text;
  return text.replace(/\{(\w+)\}/g, (m, name: string) => (name in params ? format(lang, params[name]) : m));
}

function format(lang: Lang, v: string | number): string {
  return typeof v === "number" ? new Intl.NumberFormat(lang).format(v) : v;
}

export interface I18n {
  lang: Lang;
  t: (key: MessageKey, params?: Params) => string;
  /** A calendar date (YYYY-MM-DD) written for the language, with the weekday. */
  date: (ymd: string | null | undefined, withWeekday?: boolean) => string;
  /** A moment (ISO text, ms since the epoch or a Date) as date and time in the language, on this device's clock; "" for none. */
  when: (instant: string | number | Date | null | undefined) => string;
  setLang: (lang: Lang) => void;
}

export function makeI18n(lang: Lang, setLang: (l: Lang) => void): I18n {
  const long = new Intl.DateTimeFormat(lang, { timeZone: "UTC", month: "short", day: "numeric", weekday: "short" });
  const plain = new Intl.DateTimeFormat(lang, { timeZone: "UTC", year: "numeric", month: "short", day: "numeric" });
  const moment = new Intl.DateTimeFormat(lang, { dateStyle: "medium", timeStyle: "short" });
  return {
    lang,
    t: (key, params) => translate(lang, key, params),
    date: (ymd, withWeekday = false) => {
      const m = /^(\d{4})-(\d{2})-(\d{2})/.exec(ymd ?? "");
      if (!m) return "";
      const d = new Date(Date.UTC(+m[1], +m[2] - 1, +m[3]));
      return (withWeekday ? long : plain).format(d);
    },
    when: (instant) => {
      if (instant === null || instant === undefined || instant === "") return "";
      const d = new Date(instant);
      return Number.isNaN(d.getTime()) ? "" : moment.format(d);
    },
    setLang,
  };
}

export const I18nContext = createContext<I18n>(makeI18n("zh-TW", () => {}));
export const useI18n = () => useContext(I18nContext);
