// The trip-places list: every stop of a trip in reading order, as stop list rows.
#include "handler/trip_itinerary.hpp"
#include "handler/trip_error.hpp"
#include "trips/itinerary.hpp"

namespace wl::handler {

http::Response ItineraryHandler::listPlaces(http::Request& req) {
  auto body = orThrow(trips::stopListJson(db_, req.identity, req.param("id")));
  return http::Response::bytes(200, "application/json", std::move(body));
}

}  // namespace wl::handler
