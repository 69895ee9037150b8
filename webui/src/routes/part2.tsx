// Photos, albums, to-dos, notifications, events, the inbox and the share target.
import type { Route, Tab } from "./route";

export const part2Routes: Route[] = [];

/** Tabs this part adds to the bar, placed before Settings. */
export const part2Tabs: Tab[] = [];
