#pragma once
// The distance table between named points: the driving distances and times of Google's route
// matrix, or, without a key or when the matrix call fails, straight-line distances. One
// blocking call of at most the matrix's time-out; thread-safe, no shared state.
#include <boost/json/object.hpp>
#include <string>
#include <vector>

#include "outside/google_routes.hpp"

namespace wl::outside {

struct NamedPoint {
  std::string name;
  LatLng at;
};

// One pair of points, each pair once (the earlier point as `from`). Kilometres to one decimal;
// minutes rounded up, 0 for straight-line distances (left out of the JSON form then).
struct DistancePair {
  std::string from;
  std::string to;
  double distance_km = 0;
  long long duration_min = 0;
};
boost::json::object toJson(const DistancePair& p);

struct DistanceTable {
  std::vector<DistancePair> pairs;  // largest distance first
  std::string source;               // "google_routes" or "haversine"
};

// REQUIRES: 2..kMatrixMaxPoints points. `api.key` empty: straight-line distances only. A failed
// matrix call is logged ("route matrix failed, falling back to haversine").
DistanceTable distanceTable(const GoogleRoutesApi& api, const std::vector<NamedPoint>& points);

}  // namespace wl::outside
