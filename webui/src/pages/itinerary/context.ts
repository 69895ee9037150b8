// What the parts of the itinerary page share: the trip, the edit right and the actions.
import type { ContainerView } from "../../itinerary/group";
import type { StopRow } from "../../api/types";
import type { DragDrop } from "./useDragDrop";

export type Target = { day: number; slotId?: string };

export interface ItineraryActions {
  tripId: string;
  canEdit: boolean;
  busy: boolean;
  containers: ContainerView[];
  drag: DragDrop;
  containerLabel: (c: ContainerView) => string;
  /** Runs a change, shows its failure, and reloads the itinerary. */
  act: (fn: () => Promise<unknown>) => void;
  move: (stopId: string, key: string, index: number) => void;
  addPlace: (target: Target) => void;
  addBlock: (day: number) => void;
  editNotes: (stop: StopRow) => void;
}
