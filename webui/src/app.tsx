import { createContext, type ComponentChildren } from "preact";
import { useContext, useEffect, useMemo, useState } from "preact/hooks";
import { ApiClient } from "./api/client";
import { ServerBook, type ServerEntry } from "./api/servers";
import { Icon, type IconName } from "./components/Icon";
import { I18nContext, LANGUAGES, makeI18n, saveLang, storedLang, useI18n, type Lang, type MessageKey } from "./i18n";
import { ItineraryPage } from "./pages/Itinerary";
import { PairPage } from "./pages/Pair";
import { PlacesPage } from "./pages/Places";
import { SettingsPage } from "./pages/Settings";
import { TimelinePage } from "./pages/Timeline";
import { TripFormPage } from "./pages/TripForm";
import { TripsPage } from "./pages/Trips";

export interface AppState {
  book: ServerBook;
  server: ServerEntry | null;
  client: ApiClient | null;
  serversChanged: () => void;
  navigate: (to: string, replace?: boolean) => void;
}

export const AppContext = createContext<AppState>(null as unknown as AppState);
export const useApp = () => useContext(AppContext);

function currentPath() {
  return location.pathname;
}

export function Link(props: { href: string; class?: string; children: ComponentChildren; "aria-label"?: string; "aria-current"?: "page" }) {
  const { navigate } = useApp();
  return (
    <a
      href={props.href}
      class={props.class}
      aria-label={props["aria-label"]}
      aria-current={props["aria-current"]}
      onClick={(e) => {
        if (e.ctrlKey || e.metaKey || e.shiftKey || e.button !== 0) return;
        e.preventDefault();
        navigate(props.href);
      }}
    >
      {props.children}
    </a>
  );
}

function route(path: string): ComponentChildren {
  const m = (re: RegExp) => re.exec(path);
  let r: RegExpExecArray | null;
  if (path === "/" || path === "") return <TripsPage />;
  if (path === "/pair") return <PairPage />;
  if (path === "/places") return <PlacesPage />;
  if (path === "/share") return <PlacesPage shared />;
  if (path === "/settings") return <SettingsPage />;
  if (path === "/trips/new") return <TripFormPage />;
  if ((r = m(/^\/trips\/([^/]+)\/edit$/))) return <TripFormPage tripId={r[1]} />;
  if ((r = m(/^\/trips\/([^/]+)\/timeline$/))) return <TimelinePage tripId={r[1]} />;
  if ((r = m(/^\/trips\/([^/]+)$/))) return <ItineraryPage key={r[1]} tripId={r[1]} />;
  return <NotFound />;
}

function NotFound() {
  const { t } = useI18n();
  return (
    <section class="page">
      <h1>{t("nav.notFound")}</h1>
      <Link href="/">{t("nav.trips")}</Link>
    </section>
  );
}

function Welcome() {
  const { t } = useI18n();
  return (
    <section class="page welcome">
      <img src="/icon-192.png" alt="" width={96} height={96} />
      <h1>{t("welcome.title")}</h1>
      <p>{t("welcome.body")}</p>
      <p class="muted">{t("welcome.hint")}</p>
    </section>
  );
}

const tabs: { href: string; icon: IconName; label: MessageKey }[] = [
  { href: "/", icon: "trips", label: "nav.trips" },
  { href: "/places", icon: "places", label: "nav.places" },
  { href: "/settings", icon: "settings", label: "nav.settings" },
];

function Shell({ path, children }: { path: string; children: ComponentChildren }) {
  const { t, lang, setLang } = useI18n();
  const { server, book, serversChanged } = useApp();
  const servers = book.list();
  const active = (href: string) => (href === "/" ? path === "/" || path.startsWith("/trips") : path.startsWith(href));
  return (
    <div class="shell">
      <a class="skip" href="#main">
        {t("nav.skip")}
      </a>
      <header class="topbar">
        <Link href="/" class="brand" aria-label="Wandeloom">
          <img src="/icon-192.png" alt="" width={28} height={28} />
          <span>Wandeloom</span>
        </Link>
        <div class="topbar-tools">
          {servers.length > 1 && server && (
            <label class="compact-select">
              <Icon name="server" size={16} />
              <select
                aria-label={t("servers.switch")}
                value={server.id}
                onChange={(e) => {
                  book.select((e.target as HTMLSelectElement).value);
                  serversChanged();
                }}
              >
                {servers.map((s) => (
                  <option value={s.id}>{s.name}</option>
                ))}
              </select>
            </label>
          )}
          <label class="compact-select">
            <Icon name="globe" size={16} />
            <select aria-label={t("settings.language")} value={lang} onChange={(e) => setLang((e.target as HTMLSelectElement).value as Lang)} data-testid="lang-picker">
              {LANGUAGES.map((l) => (
                <option value={l}>{t(`lang.${l}` as MessageKey)}</option>
              ))}
            </select>
          </label>
        </div>
      </header>
      <main id="main" tabIndex={-1}>
        {children}
      </main>
      <nav class="tabbar" aria-label={t("nav.main")}>
        {tabs.map((tab) => (
          <Link href={tab.href} class={active(tab.href) ? "tab active" : "tab"} aria-current={active(tab.href) ? "page" : undefined}>
            <Icon name={tab.icon} />
            <span>{t(tab.label)}</span>
          </Link>
        ))}
      </nav>
    </div>
  );
}

export function App() {
  const [lang, setLangState] = useState<Lang>(() => storedLang(localStorage));
  const [path, setPath] = useState(currentPath());
  const [serverVersion, setServerVersion] = useState(0);
  const book = useMemo(() => new ServerBook(localStorage), []);

  useEffect(() => {
    const onPop = () => setPath(currentPath());
    addEventListener("popstate", onPop);
    return () => removeEventListener("popstate", onPop);
  }, []);
  useEffect(() => {
    document.documentElement.lang = lang;
  }, [lang]);

  const i18n = useMemo(
    () =>
      makeI18n(lang, (l) => {
        saveLang(localStorage, l);
        setLangState(l);
      }),
    [lang],
  );
  const state = useMemo<AppState>(() => {
    const server = book.current();
    return {
      book,
      server,
      client: server ? new ApiClient(server) : null,
      serversChanged: () => setServerVersion((v) => v + 1),
      navigate: (to, replace = false) => {
        if (replace) history.replaceState(null, "", to);
        else history.pushState(null, "", to);
        setPath(currentPath());
        scrollTo(0, 0);
      },
    };
  }, [book, serverVersion]);

  const needsServer = !["/pair", "/settings"].includes(path);
  return (
    <I18nContext.Provider value={i18n}>
      <AppContext.Provider value={state}>
        <Shell path={path}>{needsServer && !state.server ? <Welcome /> : <div key={`${serverVersion}`}>{route(path)}</div>}</Shell>
      </AppContext.Provider>
    </I18nContext.Provider>
  );
}
