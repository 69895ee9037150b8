// The trip-places list: every stop of a trip in reading order, as stop list rows.
#include <boost/json.hpp>

#include "auth/access.hpp"
#include "core/log.hpp"
#include "handler/itinerary_store.hpp"
#include "handler/trip.hpp"
#include "http/http_error.hpp"

namespace wl::handler {

http::Response TripHandler::listPlaces(http::Request& req) {
  const std::string id = req.param("id");
  auth::RequireTripAccess(db_, req.identity, id, false);
  std::string body = "{\"data\":";
  try {
    db::Session s(db_);
    appendStopRowsJson(body, s, id);
  } catch (const std::exception& e) {
    log::error("failed to list trip places", {{"error", e.what()}});
    throw http::HttpError(500, "failed to list trip places");
  }
  body += '}';
  return http::Response::bytes(200, "application/json", std::move(body));
}

}  // namespace wl::handler
