// Photos, albums, to-dos, notifications, events, the inbox and the share target.
import { AlbumPage, AlbumsPage } from "../pages/part2/Albums";
import { EventsPage, TripEventsPage } from "../pages/part2/Events";
import { InboxPage, SharePage } from "../pages/part2/Inbox";
import { PhotosPage } from "../pages/part2/Photos";
import { TodosPage } from "../pages/part2/Todos";
import type { Route, Tab } from "./route";

export const part2Routes: Route[] = [
  { path: /^\/trips\/([^/]+)\/photos$/, render: (id) => <PhotosPage key={id} tripId={id} /> },
  { path: /^\/trips\/([^/]+)\/todos$/, render: (id) => <TodosPage key={id} tripId={id} /> },
  { path: /^\/trips\/([^/]+)\/events$/, render: (id) => <TripEventsPage key={id} tripId={id} /> },
  { path: /^\/albums$/, render: () => <AlbumsPage /> },
  { path: /^\/albums\/([^/]+)$/, render: (id) => <AlbumPage key={id} albumId={id} /> },
  { path: /^\/events$/, render: () => <EventsPage /> },
  { path: /^\/inbox$/, render: () => <InboxPage /> },
  { path: /^\/share$/, render: () => <SharePage /> },
];

/** Tabs this part adds to the bar, placed before Settings. */
export const part2Tabs: Tab[] = [
  { href: "/albums", icon: "album", label: "nav.albums" },
  { href: "/inbox", icon: "inbox", label: "nav.inbox" },
];
