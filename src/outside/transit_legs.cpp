/*
 * Plans matrix calls over a list of stops and turns Google's answers into single legs.
 * transitBatches makes the windows, legsFromMatrix fetches the elements for a list of points, and
 * legFromMatrix picks one pair by its position in that list, not in the whole trip. computeLeg
 * runs the same path for just two points, except for transit, which asks for directions.
 */
#include "outside/transit_legs.hpp"

#include <algorithm>

#include "core/log.hpp"

namespace wl::outside {

boost::json::object toJson(const TransitLeg& leg) {
  return {{"mode", leg.mode}, {"min", leg.min}, {"distance_m", leg.distance_m}, {"from_place_id", leg.from_place_id}};
}

std::vector<Batch> transitBatches(std::size_t stops) {
  std::vector<Batch> out;
  // Stepping by one less than the window size makes neighbours share a stop: 30 stops give [0, 25)
  // and [24, 30). The start + 1 test prevents a window of one stop, so 25 stops give only [0, 25).
  for (std::size_t start = 0; start + 1 < stops; start += kMatrixMaxPoints - 1) {
    out.push_back({start, std::min(stops, start + kMatrixMaxPoints)});
  }
  return out;
}

std::optional<TransitLeg> legFromMatrix(const std::vector<MatrixElement>& elements, std::size_t from, std::size_t to,
                                        std::string_view mode) {
  for (const auto& e : elements) {
    if (e.OriginIndex == static_cast<long long>(from) && e.DestinationIndex == static_cast<long long>(to) && e.OK) {
      // Adding 59 before dividing rounds up: 60 seconds give 1 minute, 61 give 2. from_place_id
      // stays empty for the caller to fill.
      return TransitLeg{std::string(mode), (e.DurationSec + 59) / 60, e.DistanceMeters, {}};
    }
  }
  return std::nullopt;
}

std::optional<TransitLeg> chooseAutoLeg(const std::optional<TransitLeg>& walk, const std::optional<TransitLeg>& drive) {
  // An 18-minute walk wins even over a 3-minute drive; a 19-minute walk is used only when there is
  // no drive.
  if (walk && walk->min <= kMaxAutoWalkMinutes) return walk;
  if (drive) return drive;
  return walk;
}

std::string matrixTravelMode(std::string_view mode) {
  if (mode == "walk") return "WALK";
  if (mode == "drive") return "DRIVE";
  if (mode == "bicycle") return "BICYCLE";
  return {};
}

std::vector<MatrixElement> legsFromMatrix(const GoogleRoutesApi& api, const std::vector<LatLng>& points,
                                          std::string_view googleMode) {
  MatrixResult r = RouteMatrixMode(api, points, googleMode);
  if (r.error) {
    log::warn("route matrix failed", {{"mode", googleMode}, {"error", *r.error}});
    return {};
  }
  return std::move(r.elements);
}

std::optional<TransitLeg> computeLeg(const GoogleRoutesApi& api, std::string_view mode, LatLng from, LatLng to) {
  if (mode == "transit") {
    TransitResult r = TransitDirections(api, "", from, to);
    if (r.error) {
      log::warn("transit directions failed", {{"error", *r.error}});
      return std::nullopt;
    }
    if (r.routes.empty() || r.routes.front().duration_min <= 0) return std::nullopt;
    return TransitLeg{"transit", r.routes.front().duration_min, r.routes.front().distance_meters, {}};
  }
  const std::string googleMode = matrixTravelMode(mode);
  if (googleMode.empty()) return std::nullopt;
  // Of the two-point matrix only the element from point 0 to point 1 matters.
  return legFromMatrix(legsFromMatrix(api, {from, to}, googleMode), 0, 1, mode);
}

}  // namespace wl::outside
