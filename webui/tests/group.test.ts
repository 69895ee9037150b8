import { describe, expect, it } from "vitest";
import type { Slot, StopRow } from "../src/api/types";
import { dateOfDay, dayCount, groupItinerary, planMove } from "../src/itinerary/group";

let seq = 0;
function stop(place: string, day: number, order: number, slot?: Slot): StopRow {
  seq++;
  return {
    id: `s${seq}-${place}`,
    trip_id: "t",
    place_id: place,
    slot_id: slot?.id ?? null,
    is_backup: false,
    day_number: day,
    order,
    personal_notes: "",
    visited_at: null,
    place_name: place.toUpperCase(),
    category: "",
    lat: 0,
    lng: 0,
    place_status: "active",
    slot_type: slot?.slot_type ?? null,
    slot_start_time: slot?.start_time ?? null,
    slot_end_time: slot?.end_time ?? null,
    slot_order: slot?.order ?? null,
    container_id: slot?.id ?? `c${day}`,
    container_kind: slot ? "block" : day === 0 ? "shortlist" : "unscheduled",
  };
}
const slot = (id: string, day: number, order: number, type = "lunch"): Slot => ({ id, trip_id: "t", day_number: day, slot_type: type, start_time: "12:00", end_time: "13:00", order });

describe("trip dates", () => {
  it.each([
    ["2026-05-01", "2026-05-03", 3],
    ["2026-05-01T00:00:00Z", "2026-05-01T00:00:00Z", 1],
    ["2026-02-27T00:00:00+09:00", "2026-03-01T00:00:00+09:00", 3],
    ["2026-05-03", "2026-05-01", 0],
    ["", "2026-05-01", 0],
  ])("%s .. %s has %d days", (s, e, n) => expect(dayCount(s, e)).toBe(n));

  it("dates a day by the start's calendar date, across a month end", () => {
    expect(dateOfDay("2026-01-30T00:00:00Z", 3)).toBe("2026-02-01");
    expect(dateOfDay("2026-01-30", 0)).toBeNull();
  });
});

describe("groupItinerary", () => {
  const lunch = slot("b1", 2, 0);
  const dinner = slot("b2", 2, 1, "dinner");
  const rows = [
    stop("idea", 0, 0),
    stop("b", 1, 1),
    stop("a", 1, 0),
    stop("noodles", 2, 0, lunch),
    stop("tea", 2, 0),
  ];

  it("puts every stop into its container, ordered, with a section for every trip day", () => {
    const v = groupItinerary(rows, [dinner, lunch], "2026-05-01", "2026-05-03");
    expect(v.shortlist.stops.map((s) => s.place_id)).toEqual(["idea"]);
    expect(v.days.map((d) => [d.day, d.date])).toEqual([
      [1, "2026-05-01"],
      [2, "2026-05-02"],
      [3, "2026-05-03"],
    ]);
    expect(v.days[0].loose.stops.map((s) => s.place_id)).toEqual(["a", "b"]);
    expect(v.days[1].loose.stops.map((s) => s.place_id)).toEqual(["tea"]);
    // Blocks in block order, the empty one included (it comes from the slot list only).
    expect(v.days[1].blocks.map((b) => [b.slot!.id, b.stops.map((s) => s.place_id)])).toEqual([
      ["b1", ["noodles"]],
      ["b2", []],
    ]);
    expect(v.days[2].loose.stops).toEqual([]);
  });

  it("draws a block that only the stop rows know of", () => {
    const v = groupItinerary(rows, [], "2026-05-01", "2026-05-03");
    expect(v.days[1].blocks.map((b) => [b.slot!.id, b.slot!.slot_type])).toEqual([["b1", "lunch"]]);
  });
});

describe("planMove", () => {
  it("moves a stop to another day and renumbers the stops after it", () => {
    const rows = [stop("a", 1, 0), stop("b", 2, 0), stop("c", 2, 1)];
    const v = groupItinerary(rows, [], "2026-05-01", "2026-05-02");
    const plan = planMove(v, rows[0].id, "day:2", 1)!;
    expect(plan.move).toEqual({ stopId: rows[0].id, body: { slot_id: "", day_number: 2, order: 1 } });
    expect(plan.reorder).toEqual([{ place_id: "c", day_number: 2, order: 2 }]);
    expect(plan.updates).toEqual([]);
  });

  it("reorders within a day by place id", () => {
    const rows = [stop("a", 1, 0), stop("b", 1, 1), stop("c", 1, 2)];
    const v = groupItinerary(rows, [], "2026-05-01", "2026-05-01");
    const plan = planMove(v, rows[2].id, "day:1", 0)!;
    expect(plan.move).toBeNull();
    expect(plan.reorder).toEqual([
      { place_id: "c", day_number: 1, order: 0 },
      { place_id: "a", day_number: 1, order: 1 },
      { place_id: "b", day_number: 1, order: 2 },
    ]);
  });

  it("renumbers a place that has stops on other days by stop id, so those stay where they are", () => {
    const rows = [stop("a", 1, 0), stop("b", 1, 1), stop("a", 2, 0)];
    const v = groupItinerary(rows, [], "2026-05-01", "2026-05-02");
    const plan = planMove(v, rows[1].id, "day:1", 0)!;
    expect(plan.reorder).toEqual([{ place_id: "b", day_number: 1, order: 0 }]);
    expect(plan.updates).toEqual([{ stopId: rows[0].id, order: 1 }]);
  });

  it("moves into a block by its slot id and onto the shortlist by day 0", () => {
    const b = slot("blk", 1, 0);
    const rows = [stop("a", 1, 0), stop("x", 1, 0, b)];
    const v = groupItinerary(rows, [b], "2026-05-01", "2026-05-01");
    expect(planMove(v, rows[0].id, "block:blk", 0)!.move!.body).toEqual({ slot_id: "blk", order: 0 });
    expect(planMove(v, rows[1].id, "shortlist", 0)!.move!.body).toEqual({ slot_id: "", day_number: 0, order: 0 });
  });

  it("plans nothing for a drop on the stop's own place", () => {
    const rows = [stop("a", 1, 0), stop("b", 1, 1)];
    const v = groupItinerary(rows, [], "2026-05-01", "2026-05-01");
    expect(planMove(v, rows[1].id, "day:1", 1)).toBeNull();
    expect(planMove(v, "missing", "day:1", 0)).toBeNull();
  });
});
