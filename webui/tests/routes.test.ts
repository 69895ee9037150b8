import { describe, expect, it } from "vitest";
import { matchRoute, type Route } from "../src/routes/route";

const table: Route[] = [
  { path: /^\/trips\/([^/]+)\/todos$/, render: (id) => `todos ${id}` },
  { path: /^\/trips\/([^/]+)$/, render: (id) => `trip ${id}` },
  { path: /^\/?$/, render: () => "home" },
];

describe("matchRoute", () => {
  it.each([
    ["/", "home"],
    ["/trips/t1", "trip t1"],
    ["/trips/t%201/todos", "todos t 1"],
  ])("%s shows %s", (path, shown) => {
    const hit = matchRoute(path, table);
    expect(hit && hit.route.render(...hit.params)).toBe(shown);
  });

  it("answers null for a path no route answers", () => {
    expect(matchRoute("/trips/t1/nowhere", table)).toBeNull();
  });
});
