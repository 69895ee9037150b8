// The trip-places list: every stop of a trip in reading order, as stop list rows.
#include <boost/json.hpp>

#include "auth/access.hpp"
#include "core/log.hpp"
#include "trips/itinerary.hpp"
#include "handler/trip.hpp"
#include "http/http_error.hpp"

namespace wl::handler {

using trips::appendStopRowsJson;

http::Response TripHandler::listPlaces(http::Request& req) {
  const std::string id = req.param("id");
  auth::RequireTripAccess(db_, req.identity, id, false);
  std::string body = "{\"data\":";
  try {
    db::Session s(db_);
    appendStopRowsJson(body, s, id);
  } catch (...) {
    http::failWith(500, "failed to list trip places");
  }
  body += '}';
  return http::Response::bytes(200, "application/json", std::move(body));
}

}  // namespace wl::handler
