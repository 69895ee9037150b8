#pragma once
// The trip-places API: the itinerary's stops listed and edited in the older vocabulary (day
// number, slot id, backup), mapped onto containers by trips/stops.hpp. One object per
// process, shared by the routes; safe from any thread.
#include <boost/json/object.hpp>

#include "handler/deps.hpp"
#include "http/request.hpp"
#include "http/response.hpp"
#include "trips/itinerary_view.hpp"

namespace wl::handler {

// The whole itinerary: {trip, days: [{day_number, date (dated trips), blocks: [slot fields with
// their stops], stops}], shortlist}; each stop {id, place_id, place_name, order, personal_notes,
// is_backup, visited_at}.
boost::json::object itineraryJson(const trips::Itinerary& itinerary);

class ItineraryHandler {
 public:
  explicit ItineraryHandler(db::Database& db) : db_(db) {}

  // trip_container_read.cpp
  http::Response listPlaces(http::Request& req);
  // itinerary_write.cpp
  http::Response addPlace(http::Request& req);
  http::Response reorderPlaces(http::Request& req);
  http::Response updatePlace(http::Request& req);
  http::Response deletePlace(http::Request& req);

 private:
  db::Database& db_;
};

}  // namespace wl::handler
