// Groups, members and sharing, invites and devices, AI seats, users, workspace settings, and
// what this device keeps offline.
import { AiSeatsPage } from "../pages/part3/AiSeats";
import { DevicesPage } from "../pages/part3/Devices";
import { GroupPage, GroupsPage } from "../pages/part3/Groups";
import { OfflinePage } from "../pages/part3/OfflineQueue";
import { PeoplePage } from "../pages/part3/People";
import { TripMembersPage } from "../pages/part3/TripMembers";
import { UsersPage } from "../pages/part3/Users";
import { WorkspacePage } from "../pages/part3/Workspace";
import type { Route, Tab } from "./route";

export const part3Routes: Route[] = [
  { path: /^\/people$/, render: () => <PeoplePage /> },
  { path: /^\/groups$/, render: () => <GroupsPage /> },
  { path: /^\/groups\/([^/]+)$/, render: (id) => <GroupPage key={id} groupId={id} /> },
  { path: /^\/trips\/([^/]+)\/members$/, render: (id) => <TripMembersPage key={id} tripId={id} /> },
  { path: /^\/devices$/, render: () => <DevicesPage /> },
  { path: /^\/ai$/, render: () => <AiSeatsPage /> },
  { path: /^\/users$/, render: () => <UsersPage /> },
  { path: /^\/workspace$/, render: () => <WorkspacePage /> },
  { path: /^\/offline$/, render: () => <OfflinePage /> },
];

/** Tabs this part adds to the bar, placed before Settings. */
export const part3Tabs: Tab[] = [{ href: "/people", icon: "people", label: "nav.people" }];
