#pragma once
// The trip-places API: the itinerary's stops listed and edited in the older vocabulary (day
// number, slot id, backup), mapped onto containers by trips/stops.hpp. One object per
// process, shared by the routes; safe from any thread.
#include "handler/routes.hpp"
#include "http/request.hpp"
#include "http/response.hpp"

namespace wl::handler {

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
