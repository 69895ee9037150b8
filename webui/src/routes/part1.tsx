// Trips, the itinerary, the timeline, places, pairing and settings.
import { ItineraryPage } from "../pages/itinerary/ItineraryPage";
import { PairPage } from "../pages/Pair";
import { PlacesPage } from "../pages/Places";
import { SettingsPage } from "../pages/Settings";
import { TimelinePage } from "../pages/Timeline";
import { TripFormPage } from "../pages/TripForm";
import { TripsPage } from "../pages/Trips";
import type { Route, Tab } from "./route";

export const part1Routes: Route[] = [
  { path: /^\/?$/, render: () => <TripsPage /> },
  { path: /^\/pair$/, render: () => <PairPage />, bare: true },
  { path: /^\/places$/, render: () => <PlacesPage /> },
  { path: /^\/share$/, render: () => <PlacesPage shared /> },
  { path: /^\/settings$/, render: () => <SettingsPage />, bare: true },
  { path: /^\/trips\/new$/, render: () => <TripFormPage /> },
  { path: /^\/trips\/([^/]+)\/edit$/, render: (id) => <TripFormPage tripId={id} /> },
  { path: /^\/trips\/([^/]+)\/timeline$/, render: (id) => <TimelinePage tripId={id} /> },
  { path: /^\/trips\/([^/]+)$/, render: (id) => <ItineraryPage key={id} tripId={id} /> },
];

export const part1Tabs: Tab[] = [
  { href: "/", icon: "trips", label: "nav.trips" },
  { href: "/places", icon: "places", label: "nav.places" },
  { href: "/settings", icon: "settings", label: "nav.settings" },
];
