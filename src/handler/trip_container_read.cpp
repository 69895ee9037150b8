// The trip-places list: every stop of a trip in reading order, as stop list rows.
#include <boost/json.hpp>

#include "auth/access.hpp"
#include "core/log.hpp"
#include "trips/itinerary.hpp"
#include "handler/trip.hpp"
#include "http/http_error.hpp"

namespace wl::handler {

using trips::listStopRowsFromContainers;

http::Response TripHandler::listPlaces(http::Request& req) {
  const std::string id = req.param("id");
  auth::RequireTripAccess(db_, req.identity, id, false);
  boost::json::object out;
  try {
    db::Session s(db_);
    out["data"] = listStopRowsFromContainers(s, id);
  } catch (...) {
    http::failWith(500, "failed to list trip places");
  }
  return http::Response::json(out);
}

}  // namespace wl::handler
