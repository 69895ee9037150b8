// Drag and drop of stops between the lists of the itinerary: the browser's own drag and drop
// for a mouse, and pointer events on the grip for touch screens (which have no drag events).
// Drag events arrive faster than renders: handlers read refs, the state only styles.
import { useRef, useState } from "preact/hooks";
import type { ContainerView } from "../../itinerary/group";

export type DropHint = { key: string; index: number } | null;

export interface DragDrop {
  dragging: string | null;
  dropHint: DropHint;
  /** Props of a stop card that can be picked up. */
  dragProps: (stopId: string) => Record<string, unknown>;
  /** Props of the grip, which a finger drags. */
  gripProps: (stopId: string) => Record<string, unknown>;
  /**
   * Props of a drop target: a stop (before or after it by the pointer's half), a list's free
   * space or a whole day card (the list's end).
   */
  dropProps: (c: ContainerView, index: number, onItem: boolean) => Record<string, unknown>;
}

interface Target {
  c: ContainerView;
  index: number;
  onItem: boolean;
}

export function useDragDrop(move: (stopId: string, key: string, index: number) => void): DragDrop {
  const [dragging, setDraggingState] = useState<string | null>(null);
  const dragRef = useRef<string | null>(null);
  const setDragging = (id: string | null) => {
    dragRef.current = id;
    setDraggingState(id);
  };
  const [dropHint, setDropHint] = useState<DropHint>(null);
  // Every drop target of the last render, by the id written on its element.
  const targets = useRef(new Map<string, Target>());

  const at = (t: Target, el: Element, clientY: number) => {
    if (!t.onItem) return t.index;
    const r = el.getBoundingClientRect();
    return clientY > r.top + r.height / 2 ? t.index + 1 : t.index;
  };
  const hint = (key: string, i: number) => {
    if (dropHint?.key !== key || dropHint.index !== i) setDropHint({ key, index: i });
  };
  const finish = (id: string | null, t: Target | null, i: number) => {
    setDragging(null);
    setDropHint(null);
    if (!id || !t) return;
    // Positions count the stop itself; the move plan counts without it.
    const from = t.c.stops.findIndex((s) => s.id === id);
    move(id, t.c.key, from >= 0 && from < i ? i - 1 : i);
  };

  function dropProps(c: ContainerView, index: number, onItem: boolean) {
    const id = `${c.key}|${index}|${onItem ? 1 : 0}`;
    const target = { c, index, onItem };
    targets.current.set(id, target);
    return {
      "data-drop": id,
      onDragOver: (e: DragEvent) => {
        if (!dragRef.current) return;
        e.preventDefault();
        e.stopPropagation();
        hint(c.key, at(target, e.currentTarget as Element, e.clientY));
      },
      onDrop: (e: DragEvent) => {
        e.preventDefault();
        e.stopPropagation();
        finish(dragRef.current ?? e.dataTransfer?.getData("text/plain") ?? null, target, at(target, e.currentTarget as Element, e.clientY));
      },
    };
  }

  function dragProps(stopId: string) {
    return {
      onDragStart: (e: DragEvent) => {
        e.dataTransfer?.setData("text/plain", stopId);
        if (e.dataTransfer) e.dataTransfer.effectAllowed = "move";
        setDragging(stopId);
      },
      onDragEnd: () => {
        setDragging(null);
        setDropHint(null);
      },
    };
  }

  // The innermost drop target under a finger.
  const under = (x: number, y: number): [Target, Element] | null => {
    const el = document.elementFromPoint(x, y)?.closest("[data-drop]");
    const t = el && targets.current.get(el.getAttribute("data-drop")!);
    return t && el ? [t, el] : null;
  };

  function gripProps(stopId: string) {
    return {
      onPointerDown: (e: PointerEvent) => {
        if (e.pointerType === "mouse") return;
        e.preventDefault();
        (e.currentTarget as Element).setPointerCapture?.(e.pointerId);
        setDragging(stopId);
      },
      onPointerMove: (e: PointerEvent) => {
        if (dragRef.current !== stopId || e.pointerType === "mouse") return;
        const hit = under(e.clientX, e.clientY);
        if (hit) hint(hit[0].c.key, at(hit[0], hit[1], e.clientY));
      },
      onPointerUp: (e: PointerEvent) => {
        if (dragRef.current !== stopId || e.pointerType === "mouse") return;
        const hit = under(e.clientX, e.clientY);
        finish(stopId, hit?.[0] ?? null, hit ? at(hit[0], hit[1], e.clientY) : 0);
      },
      onPointerCancel: () => {
        setDragging(null);
        setDropHint(null);
      },
    };
  }

  return { dragging, dropHint, dragProps, gripProps, dropProps };
}
