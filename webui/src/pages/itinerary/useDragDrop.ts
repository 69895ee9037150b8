// Drag and drop of stops between the lists of the itinerary. Drag events arrive faster than
// renders: handlers read the ref, the state only styles.
import { useRef, useState } from "preact/hooks";
import type { ContainerView } from "../../itinerary/group";

export type DropHint = { key: string; index: number } | null;

export interface DragDrop {
  dragging: string | null;
  dropHint: DropHint;
  /** Props of a stop card that can be picked up. */
  dragProps: (stopId: string) => Record<string, unknown>;
  /** Props of a drop target: a stop (before or after it by the pointer's half) or a list's free space (its end). */
  dropProps: (c: ContainerView, index: number, onItem: boolean) => Record<string, unknown>;
}

export function useDragDrop(move: (stopId: string, key: string, index: number) => void): DragDrop {
  const [dragging, setDraggingState] = useState<string | null>(null);
  const dragRef = useRef<string | null>(null);
  const setDragging = (id: string | null) => {
    dragRef.current = id;
    setDraggingState(id);
  };
  const [dropHint, setDropHint] = useState<DropHint>(null);

  function dropProps(c: ContainerView, index: number, onItem: boolean) {
    const at = (e: DragEvent) => {
      if (!onItem) return index;
      const r = (e.currentTarget as HTMLElement).getBoundingClientRect();
      return e.clientY > r.top + r.height / 2 ? index + 1 : index;
    };
    return {
      onDragOver: (e: DragEvent) => {
        if (!dragRef.current) return;
        e.preventDefault();
        e.stopPropagation();
        const i = at(e);
        if (dropHint?.key !== c.key || dropHint.index !== i) setDropHint({ key: c.key, index: i });
      },
      onDrop: (e: DragEvent) => {
        e.preventDefault();
        e.stopPropagation();
        const id = dragRef.current ?? e.dataTransfer?.getData("text/plain");
        setDragging(null);
        setDropHint(null);
        if (!id) return;
        let i = at(e);
        // Positions count the stop itself; the move plan counts without it.
        const from = c.stops.findIndex((s) => s.id === id);
        if (from >= 0 && from < i) i -= 1;
        move(id, c.key, i);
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

  return { dragging, dropHint, dragProps, dropProps };
}
