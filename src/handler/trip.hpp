#pragma once
// Trips and their itinerary views: the trip resource itself (list, create, get, update,
// delete), the timeline, and the trip-places API that edits stops in the older vocabulary.
// One object per process, shared by the routes; safe from any thread.
#include "handler/deps.hpp"
#include "http/request.hpp"
#include "http/response.hpp"

namespace wl::handler {

class TripHandler {
 public:
  TripHandler(db::Database& db, Config& cfg, const Clock& clock = systemClock(),
              ImportLimits importLimits = {})
      : db_(db), cfg_(cfg), clock_(clock), importLimits_(importLimits) {}

  // trip.cpp
  http::Response list(http::Request& req);
  http::Response create(http::Request& req);
  http::Response get(http::Request& req);
  http::Response update(http::Request& req);
  http::Response remove(http::Request& req);

  // trip_timeline.cpp
  http::Response timeline(http::Request& req);

  // trip_transfer.cpp: the transfer document, and the calendar and map files
  http::Response exportTrip(http::Request& req);
  http::Response importTrip(http::Request& req);
  http::Response exportCalendar(http::Request& req);
  http::Response exportGpx(http::Request& req);

  // trip_container_read.cpp, itinerary_write.cpp
  http::Response listPlaces(http::Request& req);
  http::Response addPlace(http::Request& req);
  http::Response reorderPlaces(http::Request& req);
  http::Response updatePlace(http::Request& req);
  http::Response deletePlace(http::Request& req);

  // trip_transit.cpp
  http::Response computeTransit(http::Request& req);
  http::Response computeSegmentTransit(http::Request& req);

 private:
  // The 24-hour signed URL of a photo file in `size` ("thumb", "preview", "original").
  std::string signedPhotoURL(std::string_view photoId, std::string_view size) const;

  db::Database& db_;
  Config& cfg_;
  const Clock& clock_;
  const ImportLimits importLimits_;
};

}  // namespace wl::handler
