import { describe, expect, it } from "vitest";
import { instantToWall, offsetMinutes, wallToInstant } from "../src/lib/zoneTime";

describe("to-do times in the person's own zone", () => {
  it.each([
    // zone, what the field shows, what is sent
    ["Asia/Taipei", "2026-05-01T09:00", "2026-05-01T09:00:00+08:00"],
    ["UTC", "2026-05-01T09:00", "2026-05-01T09:00:00+00:00"],
    ["America/New_York", "2026-01-15T18:30", "2026-01-15T18:30:00-05:00"],
    ["America/New_York", "2026-07-15T18:30", "2026-07-15T18:30:00-04:00"],
    ["Asia/Kolkata", "2026-03-01T07:15", "2026-03-01T07:15:00+05:30"],
    // The hour Berlin skips in spring lands just after the jump.
    ["Europe/Berlin", "2026-03-29T02:30", "2026-03-29T03:30:00+02:00"],
    // The hour Berlin repeats in autumn is read the first time round.
    ["Europe/Berlin", "2026-10-25T02:30", "2026-10-25T02:30:00+02:00"],
  ])("%s: %s is sent as %s", (zone, wall, sent) => {
    expect(wallToInstant(wall, zone)).toBe(sent);
  });

  it.each([
    ["2026-05-01T01:00:00Z", "Asia/Taipei", "2026-05-01T09:00"],
    ["2026-05-01T09:00:00+08:00", "Europe/Berlin", "2026-05-01T03:00"],
    ["2026-12-31T23:30:00Z", "Asia/Tokyo", "2027-01-01T08:30"],
  ])("the stored %s shows in %s as %s", (instant, zone, wall) => {
    expect(instantToWall(instant, zone)).toBe(wall);
  });

  it("round-trips a field value through the server's UTC answer", () => {
    const sent = wallToInstant("2026-08-09T21:45", "Pacific/Auckland")!;
    const storedUtc = new Date(Date.parse(sent)).toISOString();
    expect(instantToWall(storedUtc, "Pacific/Auckland")).toBe("2026-08-09T21:45");
  });

  it("an empty or unreadable field means no time", () => {
    expect(wallToInstant("", "UTC")).toBeNull();
    expect(wallToInstant("tomorrow", "UTC")).toBeNull();
    expect(instantToWall(undefined, "UTC")).toBe("");
  });

  it("knows the offsets", () => {
    expect(offsetMinutes(Date.UTC(2026, 0, 1), "Asia/Taipei")).toBe(480);
    expect(offsetMinutes(Date.UTC(2026, 0, 1), "America/St_Johns")).toBe(-210);
  });
});
