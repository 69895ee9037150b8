import { useEffect, useRef } from "preact/hooks";

/**
 * Calls `tick` again and again while the page is visible: soon after a tick that brought
 * something new, more and more slowly after ticks that brought nothing (up to `maxMs`), and not
 * at all while the tab is hidden; showing the tab again ticks at once. `tick` answers whether
 * something new came.
 */
export function usePolling(tick: () => Promise<boolean>, deps: unknown[], minMs = 2000, maxMs = 30000) {
  const state = useRef({ delay: minMs, timer: undefined as ReturnType<typeof setTimeout> | undefined, live: true });
  useEffect(() => {
    const s = state.current;
    s.live = true;
    s.delay = minMs;
    const hidden = () => document.visibilityState === "hidden";
    const run = async () => {
      s.timer = undefined;
      if (!s.live || hidden()) return;
      let fresh = false;
      try {
        fresh = await tick();
      } catch {
        fresh = false;
      }
      s.delay = fresh ? minMs : Math.min(maxMs, Math.round(s.delay * 1.6));
      if (s.live && !hidden()) s.timer = setTimeout(run, s.delay);
    };
    const onVisible = () => {
      if (hidden()) {
        clearTimeout(s.timer);
        s.timer = undefined;
      } else if (s.timer === undefined) {
        s.delay = minMs;
        void run();
      }
    };
    s.timer = setTimeout(run, s.delay);
    document.addEventListener("visibilitychange", onVisible);
    return () => {
      s.live = false;
      clearTimeout(s.timer);
      document.removeEventListener("visibilitychange", onVisible);
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, deps);
  /** Polls soon again (after the person did something). */
  return () => {
    state.current.delay = minMs;
  };
}
