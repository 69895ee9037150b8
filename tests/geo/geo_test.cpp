/*
 * Checks the great-circle distance, the bounding box around a point and the validation of optional
 * coordinates, each against a table of cases. The functions are called directly with plain
 * numbers, so the tests share no state and can run in any order. A failing distance or box case
 * prints its name, a failing coordinate case its values.
 */
#include "geo/geo.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace wl::geo {
namespace {

TEST(Geo, HaversineMatchesKnownDistances) {
  struct Case {
    const char* name;
    double lat1, lng1, lat2, lng2;
    double meters;
    double tolerance;
  };
  // Most distances follow from the sphere: a degree of arc, or half the circumference for opposite
  // points. The city pair is a rounded figure and so gets half a meter of tolerance. From 179.5 to
  // -179.5 is one degree, not 359.
  const Case cases[] = {
      {"same point", 25.0330, 121.5654, 25.0330, 121.5654, 0, 1e-9},
      {"taipei 101 to main station", 25.0330, 121.5654, 25.0478, 121.5170, 5146, 0.5},
      {"one degree of latitude", 0, 0, 1, 0, kMetersPerDegree, 1e-6},
      {"one degree of longitude on the equator", 0, 10, 0, 11, kMetersPerDegree, 1e-6},
      {"across the antimeridian", 0, 179.5, 0, -179.5, kMetersPerDegree, 1e-6},
      {"pole to pole", 90, 0, -90, 0, kEarthRadiusMeters * std::numbers::pi, 1e-6},
      {"antipodes", 0, 0, 0, 180, kEarthRadiusMeters * std::numbers::pi, 1e-6},
      {"symmetric", 25.0478, 121.5170, 25.0330, 121.5654, 5146, 0.5},
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(HaversineMeters(c.lat1, c.lng1, c.lat2, c.lng2), c.meters, c.tolerance) << c.name;
  }
}

TEST(Geo, BBoxWidensWithLatitudeAndClampsAtTheEdges) {
  struct Case {
    const char* name;
    double lat, lng, radius;
    Box want;
  };
  // The wanted boxes are multiples of this step. At latitude 89.9 a degree of longitude has shrunk
  // about 573 times, so the cap of 100 applies and the half-width is 100 * d1k, about 0.9 degrees.
  const double d1k = 1000 / kMetersPerDegree;  // 0.0089932...
  const Case cases[] = {
      {"equator", 0, 0, 1000, {-d1k, d1k, -d1k, d1k}},
      {"near the pole caps longitude at 100x", 89.9, 0, 1000,
       {89.9 - d1k, 89.9 + d1k, -100 * d1k, 100 * d1k}},
      {"max latitude clamped to 90", 89.99, 0, 10000,
       {89.99 - 10 * d1k, 90, -1000 * d1k, 1000 * d1k}},
      {"longitude clamped, not wrapped", 0, 179.999, 1000, {-d1k, d1k, 179.999 - d1k, 180}},
      {"min latitude clamped to -90", -90, 0, 1000, {-90, -90 + d1k, -100 * d1k, 100 * d1k}},
  };
  // The step is derived from kMetersPerDegree, so a wrong constant could shift both sides alike;
  // the literal pins it.
  EXPECT_NEAR(d1k, 0.0089932, 1e-7);
  for (const auto& c : cases) {
    const Box b = BBox(c.lat, c.lng, c.radius);
    EXPECT_NEAR(b.minLat, c.want.minLat, 1e-9) << c.name;
    EXPECT_NEAR(b.maxLat, c.want.maxLat, 1e-9) << c.name;
    EXPECT_NEAR(b.minLng, c.want.minLng, 1e-9) << c.name;
    EXPECT_NEAR(b.maxLng, c.want.maxLng, 1e-9) << c.name;
  }
}

// An absent coordinate passes, but NaN must not: it compares false with both limits, so a check
// for being outside the range would let it through.
TEST(Geo, APositionIsOnTheGlobeOnlyWithinItsRanges) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    std::optional<double> lat, lng;
    std::optional<std::string_view> error;
  } cases[] = {
      {90, 180, std::nullopt},
      {-90, -180, std::nullopt},
      {std::nullopt, std::nullopt, std::nullopt},
      {90.0001, 0, "invalid latitude"},
      {-91, 0, "invalid latitude"},
      {nan, 0, "invalid latitude"},
      {-inf, 0, "invalid latitude"},
      {999, 999, "invalid latitude"},  // the latitude is judged first
      {0, 180.5, "invalid longitude"},
      {0, -181, "invalid longitude"},
      {std::nullopt, nan, "invalid longitude"},
      {0, inf, "invalid longitude"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(coordinatesError(c.lat, c.lng), c.error)
        << c.lat.value_or(-1) << "," << c.lng.value_or(-1);
  }
}

}  // namespace
}  // namespace wl::geo
