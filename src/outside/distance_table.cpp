/*
 * Builds a list of distances between named points, one entry for each pair, sorted with the
 * farthest first. With a key it asks for a driving matrix and falls back to great-circle distances
 * if that call fails; the table's source text tells which of the two was used. The two sources are
 * never mixed in one table.
 */
#include "outside/distance_table.hpp"

#include <cmath>

#include "core/log.hpp"
#include "geo/geo.hpp"

namespace wl::outside {

namespace {

// Largest distance first; an exchange sort, so equal distances keep the order it leaves them.
void sortByDistanceDescending(std::vector<DistancePair>& pairs) {
  // After round i, place i holds the largest of what was left: 1, 3, 2 becomes 3, 1, 2 and then 3,
  // 2, 1.
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    for (std::size_t j = i + 1; j < pairs.size(); ++j) {
      if (pairs[j].distance_km > pairs[i].distance_km) std::swap(pairs[i], pairs[j]);
    }
  }
}

// The pairs of a matrix answer; nullopt when the call failed.
std::optional<std::vector<DistancePair>> drivingPairs(const GoogleRoutesApi& api,
                                                      const std::vector<NamedPoint>& points) {
  std::vector<LatLng> at;
  // Same order as `points`, so the matrix indexes can be used on `points` below.
  for (const auto& p : points) at.push_back(p.at);
  const MatrixResult m = RouteMatrixMode(api, at, "DRIVE");
  if (m.error) {
    log::warn("route matrix failed, falling back to haversine", {{"error", *m.error}});
    return std::nullopt;
  }
  std::vector<DistancePair> pairs;
  for (const auto& e : m.elements) {
    // The matrix holds both directions and each point to itself; keeping only origin < destination
    // leaves each pair once. Together with the two range checks this keeps both indexes inside
    // `points`. A pair without a route is left out, not filled in with a straight line.
    if (e.OriginIndex >= e.DestinationIndex || !e.OK || e.OriginIndex < 0 ||
        e.DestinationIndex >= static_cast<long long>(points.size())) {
      continue;
    }
    // 12345 m becomes 123.45, rounds to 123 and gives 12.3 km; 61 s becomes 120 / 60 = 2 minutes.
    pairs.push_back({points[e.OriginIndex].name, points[e.DestinationIndex].name,
                     std::round(e.DistanceMeters / 100.0) / 10, (e.DurationSec + 59) / 60});
  }
  return pairs;
}

std::vector<DistancePair> straightPairs(const std::vector<NamedPoint>& points) {
  std::vector<DistancePair> pairs;
  for (std::size_t i = 0; i < points.size(); ++i) {
    for (std::size_t j = i + 1; j < points.size(); ++j) {
      const double m = geo::HaversineMeters(points[i].at.lat, points[i].at.lng, points[j].at.lat, points[j].at.lng);
      // The 0 minutes mark a distance without a travel time, which toJson then leaves out.
      pairs.push_back({points[i].name, points[j].name, std::round(m / 1000 * 10) / 10, 0});
    }
  }
  return pairs;
}

}  // namespace

boost::json::object toJson(const DistancePair& p) {
  boost::json::object o{{"from", p.from}, {"to", p.to}, {"distance_km", p.distance_km}};
  if (p.duration_min != 0) o["duration_min"] = p.duration_min;
  return o;
}

DistanceTable distanceTable(const GoogleRoutesApi& api, const std::vector<NamedPoint>& points) {
  DistanceTable out;
  std::optional<std::vector<DistancePair>> driving;
  if (!api.key.empty()) driving = drivingPairs(api, points);
  // Tests whether the call succeeded, not whether it found routes: a matrix without usable pairs
  // gives an empty table from google_routes.
  out.source = driving ? "google_routes" : "haversine";
  out.pairs = driving ? std::move(*driving) : straightPairs(points);
  sortByDistanceDescending(out.pairs);
  return out;
}

}  // namespace wl::outside
