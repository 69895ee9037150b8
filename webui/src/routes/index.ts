// The route table. Each part's routes come from its own file; later parts are listed first,
// so a part may take over a path an earlier one answered.
import { part1Routes, part1Tabs } from "./part1";
import { part2Routes, part2Tabs } from "./part2";
import { part3Routes, part3Tabs } from "./part3";
import type { Route, Tab } from "./route";

export { matchRoute, type Route, type Tab } from "./route";

export const routes: Route[] = [...part3Routes, ...part2Routes, ...part1Routes];

export const tabs: Tab[] = [...part1Tabs.slice(0, -1), ...part2Tabs, ...part3Tabs, ...part1Tabs.slice(-1)];
