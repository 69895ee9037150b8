import type { ComponentChildren } from "preact";
import { useEffect, useMemo, useState } from "preact/hooks";
import { ServerBook } from "./api/servers";
import { Icon } from "./components/Icon";
import { UpdateHint } from "./components/UpdateHint";
import { I18nContext, LANGUAGES, makeI18n, saveLang, storedLang, useI18n, type Lang, type MessageKey } from "./i18n";
import { AppContext, Link, useApp, type AppState } from "./app-context";
import { matchRoute, routes, tabs } from "./routes";
import { OfflineClient } from "./offline/client";
import { useUnreachable } from "./offline/reachability";
import { forgetStale, signOut } from "./offline/session";
import { OfflineBanner, SignedOutNotice } from "./pages/part3/ShellParts";

/** What the path shows: its route's page, or "not found". */
function route(path: string): ComponentChildren {
  const hit = matchRoute(path, routes);
  return hit ? hit.route.render(...hit.params) : <NotFound />;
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

function Shell({ path, children }: { path: string; children: ComponentChildren }) {
  const { t, lang, setLang } = useI18n();
  const { server, book, serversChanged } = useApp();
  const servers = book.list();
  const unreachable = useUnreachable(servers);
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
                  <option value={s.id}>{unreachable.has(s.id) ? t("servers.offlineMark", { name: s.name }) : s.name}</option>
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
        <SignedOutNotice />
        {server && <OfflineBanner />}
        <UpdateHint />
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
  const [path, setPath] = useState(location.pathname);
  const [serverVersion, setServerVersion] = useState(0);
  const book = useMemo(() => new ServerBook(localStorage), []);

  useEffect(() => {
    const onPop = () => setPath(location.pathname);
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
    const app: AppState = {
      book,
      server,
      client: null,
      serversChanged: () => setServerVersion((v) => v + 1),
      navigate: (to, replace = false) => {
        if (replace) history.replaceState(null, "", to);
        else history.pushState(null, "", to);
        setPath(location.pathname);
        scrollTo(0, 0);
      },
    };
    // Kept reads and queued edits of this server and person; a token the server no longer
    // takes signs this device out of it.
    app.client = server
      ? OfflineClient.for(server, {
          onUnauthorized: (entry) => void signOut(app, entry, "refused"),
          onSynced: app.serversChanged,
        })
      : null;
    return app;
  }, [book, serverVersion]);
  useEffect(() => void forgetStale(book.list().map((s) => s.id)), [book, serverVersion]);

  const needsServer = !matchRoute(path, routes)?.route.bare;
  return (
    <I18nContext.Provider value={i18n}>
      <AppContext.Provider value={state}>
        <Shell path={path}>{needsServer && !state.server ? <Welcome /> : <div key={`${serverVersion}`}>{route(path)}</div>}</Shell>
      </AppContext.Provider>
    </I18nContext.Provider>
  );
}
