import { describe, expect, it } from "vitest";
import { coordsFromLink } from "../src/lib/mapLink";

describe("coordinates in a pasted map link", () => {
  it.each([
    ["https://www.google.com/maps/place/%E5%8F%B0%E5%8C%97101/@25.0339,121.5645,17z", { lat: 25.0339, lng: 121.5645, name: "台北101" }],
    ["https://www.google.com/maps/place/Cafe+Lumen/data=!3d25.05!4d121.52", { lat: 25.05, lng: 121.52, name: "Cafe Lumen" }],
    ["https://maps.example/?q=-33.8568,151.2153", { lat: -33.8568, lng: 151.2153 }],
    ["https://maps.app.goo.gl/abc", null],
    ["https://maps.example/@95.0,10.0,3z", null],
  ])("%s", (url, want) => {
    const got = coordsFromLink(url);
    expect(got === null ? null : { ...got, ...(got.name ? {} : { name: undefined }) }).toEqual(want === null ? null : { name: undefined, ...want });
  });
});
