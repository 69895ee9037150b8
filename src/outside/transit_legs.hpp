#pragma once
// The rules that turn route matrices into the transit legs stored between consecutive stops:
// which stops share one matrix call, which mode a leg takes, and how a single leg is asked
// for. Pure apart from computeLeg/legsFromMatrix, which call Google. Thread-safe.
#include <boost/json/object.hpp>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "outside/google_routes.hpp"

namespace wl::outside {

// The JSON kept in trip_stops.transit_from_prev of the stop a leg arrives at.
struct TransitLeg {
  std::string mode;  // "walk", "drive", "bicycle", "transit"
  long long min = 0;
  long long distance_m = 0;
  std::string from_place_id;
};
boost::json::object toJson(const TransitLeg& leg);

// A window [begin, end) of stop positions asked for in one matrix call.
struct Batch {
  std::size_t begin = 0;
  std::size_t end = 0;
};
// Windows of at most 25 stops starting at 0, 24, 48, …: consecutive windows share one stop,
// so every consecutive pair lies in exactly one window. None for fewer than 2 stops.
std::vector<Batch> transitBatches(std::size_t stops);

// Walking legs up to this long win over driving in automatic mode.
inline constexpr long long kMaxAutoWalkMinutes = 18;

// The leg `from` → `to` (positions in the matrix's point list) of an element that has a
// route, in `mode`, minutes rounded up; nullopt when there is none.
std::optional<TransitLeg> legFromMatrix(const std::vector<MatrixElement>& elements, std::size_t from, std::size_t to,
                                        std::string_view mode);

// Automatic mode: walking when it exists and takes at most 18 minutes, else driving when it
// exists, else walking (however long, or none).
std::optional<TransitLeg> chooseAutoLeg(const std::optional<TransitLeg>& walk, const std::optional<TransitLeg>& drive);

// The Google travel mode of a matrix mode ("walk" → "WALK", …); empty for other modes.
std::string matrixTravelMode(std::string_view mode);

// RouteMatrixMode; a failure is logged ("route matrix failed") and gives no elements.
std::vector<MatrixElement> legsFromMatrix(const GoogleRoutesApi& api, const std::vector<LatLng>& points,
                                          std::string_view googleMode);

// One leg in `mode` between two points: transit by route computation (first route, when it
// takes more than 0 minutes), walk/drive/bicycle by a two-point matrix; nullopt otherwise.
std::optional<TransitLeg> computeLeg(const GoogleRoutesApi& api, std::string_view mode, LatLng from, LatLng to);

}  // namespace wl::outside
