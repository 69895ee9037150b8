// Transit legs between consecutive stops: recompute a trip's legs, pin the mode of one leg.
// The work is in trips/transit.hpp.
#include <boost/json.hpp>

#include "handler/trip_transit.hpp"
#include "handler/trip_error.hpp"
#include "http/http_error.hpp"
#include "trips/transit.hpp"

namespace wl::handler {

namespace {

using boost::json::object;

// The body's text at `key`: "" when absent or null; any other type is "invalid body".
std::string textOrEmpty(const object& body, std::string_view key) {
  const auto* v = body.if_contains(key);
  if (v && !v->is_string() && !v->is_null()) throw http::HttpError(400, "invalid body");
  return v && v->is_string() ? std::string(v->get_string()) : std::string();
}

}  // namespace

http::Response TripTransitHandler::computeTransit(http::Request& req) {
  const outside::GoogleRoutesApi api{cfg_.GoogleRoutesURL, cfg_.googlePlacesKey(), {}};
  auto done = trips::computeTransit(db_, req.identity, req.param("id"), api);
  if (!done && done.error().message == trips::kTransitNotConfigured) {
    return http::Response::error(503, std::string(trips::kTransitNotConfigured), "NOT_CONFIGURED");
  }
  const auto update = orThrow(std::move(done));
  if (!update.enoughStops) return http::Response::json(object{{"note", "not enough stops with coordinates"}, {"updated", 0}});
  return http::Response::json(object{{"updated", update.updated}});
}

http::Response TripTransitHandler::computeSegmentTransit(http::Request& req) {
  const std::string tripId = req.param("id");
  const auto [stopId, mode] = parseChecked(
      [&] {
        const object body = req.jsonObject("invalid body");
        const std::string mode = textOrEmpty(body, "mode");
        return std::pair{textOrEmpty(body, "trip_place_id"), mode};
      },
      [&] { return trips::checkTransitEdit(db_, req.identity, tripId); });
  orThrow(trips::setLegMode(db_, req.identity, tripId, stopId, mode));
  return http::Response::json(object{{"transit_mode_override", mode}});
}

}  // namespace wl::handler
