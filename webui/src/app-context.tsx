// What every page may read from the app: the paired servers, the API client of the current one,
// and navigation. Kept apart from app.tsx so pages never import the file that imports them.
import { createContext, type ComponentChildren } from "preact";
import { useContext } from "preact/hooks";
import type { ApiClient } from "./api/client";
import type { ServerBook, ServerEntry } from "./api/servers";

export interface AppState {
  book: ServerBook;
  server: ServerEntry | null;
  client: ApiClient | null;
  serversChanged: () => void;
  navigate: (to: string, replace?: boolean) => void;
}

export const AppContext = createContext<AppState>(null as unknown as AppState);
export const useApp = () => useContext(AppContext);

/** An in-app link: a plain click navigates without a page load; modified clicks stay the browser's. */
export function Link(props: { href: string; class?: string; children: ComponentChildren; "aria-label"?: string; "aria-current"?: "page"; download?: boolean }) {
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
