// Groups, members and sharing, invites and devices, AI seats, users, workspace settings.
import type { Route, Tab } from "./route";

export const part3Routes: Route[] = [];

/** Tabs this part adds to the bar, placed before Settings. */
export const part3Tabs: Tab[] = [];
