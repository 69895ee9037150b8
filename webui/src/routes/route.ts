import type { IconName } from "../components/Icon";
import type { MessageKey } from "../i18n/catalog";
import type { ComponentChildren } from "preact";

/**
 * One route: a path pattern and what it shows. A pattern's groups are handed to `render` in
 * order (the trip id of /trips/:id/…). `bare` routes work before any server is paired.
 */
export interface Route {
  path: RegExp;
  render: (...params: string[]) => ComponentChildren;
  bare?: boolean;
}

/** The first route of the table that answers the path, with its parameters; null when none does. */
export function matchRoute(path: string, table: Route[]): { route: Route; params: string[] } | null {
  for (const route of table) {
    const m = route.path.exec(path);
    if (m) return { route, params: m.slice(1).map(decodeURIComponent) };
  }
  return null;
}

/** A tab of the bottom bar (top bar on wide screens). */
export interface Tab {
  href: string;
  icon: IconName;
  label: MessageKey;
}
