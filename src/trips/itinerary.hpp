#pragma once
// Shared reads, lookups and projections of the itinerary (containers and stops), used by the
// trip, trip-places, slots, timeline, export and event code.
//
// Every function runs its statements on the connection it is given, which may be a
// transaction. Ids that are not UUIDs are treated as unknown before any statement runs (a
// malformed uuid literal would abort a PostgreSQL transaction). Database failures propagate
// as exceptions unless a function says otherwise. Safe from any thread.
//
// Reading order of a trip: the container's day (the shortlist counting as day 0), then the
// container's `order` (day container -1 before its blocks), then the stop's `order`.
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/caller.hpp"
#include "core/result.hpp"
#include "model/record.hpp"
#include "model/trip_container.hpp"
#include "model/trip_place.hpp"
#include "model/trip_slot.hpp"

namespace wl::trips {

inline constexpr std::string_view kDayOutsideTrip = "day is outside the trip's dates";

// The id of the trip's shortlist (day 0) or of its day container for `day`; nullopt when
// the trip has none (the day is outside its dates). Never a block.
std::optional<std::string> containerForDay(model::Conn c, std::string_view tripId, long long day);

// The trip's container `blockId` of kind "block"; nullopt when there is none.
std::optional<model::TripContainer> blockContainer(model::Conn c, std::string_view tripId,
                                                   std::string_view blockId);

// Any container by id; nullopt when there is none.
std::optional<model::TripContainer> findContainer(model::Conn c, std::string_view containerId);

// The number of stops in the container (where an appended stop goes). Throws on a database
// failure: an order guessed from a failed count would collide with existing stops.
long long nextOrderIn(model::Conn c, std::string_view containerId);

// The trip's stop with id `ref`, else the trip's stop of place `ref` with the smallest order.
std::optional<model::TripStop> findStop(model::Conn c, std::string_view tripId,
                                        std::string_view ref);

// A container's day as the older model carries it: 0 for none.
inline long long dayOf(const model::TripContainer& c) { return c.day_number.value_or(0); }

// The older-model projections.
model::TripSlot slotFromBlock(const model::TripContainer& block);
model::TripPlace tripPlaceFromStop(const model::TripStop& stop,
                                   const model::TripContainer* container);

// The trip's blocks as slots (by day, then order) and all its stops as trip places (by the
// stop's order alone). Throws on a database failure.
struct LegacyItinerary {
  std::vector<model::TripSlot> slots;
  std::vector<model::TripPlace> places;
};
LegacyItinerary legacyItinerary(model::Conn c, std::string_view tripId);

// The stop response: the trip-place projection plus container_id and container_kind (empty
// when `container` is null).
boost::json::object stopAsResponse(const model::TripStop& stop,
                                   const model::TripContainer* container);

// Every stop of the trip as a stop list row, in reading order, in one statement. An empty
// trip gives an empty array. Throws on a database failure.
boost::json::array listStopRowsFromContainers(model::Conn c, std::string_view tripId);
// The same rows as JSON text ("[…]", byte for byte the serialised array) appended to `out`,
// without building the array first.
void appendStopRowsJson(std::string& out, model::Conn c, std::string_view tripId);

// What GET /trips/:id/places answers: {"data": the stop rows} as text, for a caller who can
// view the trip. Errors: the access check's; failure 500 "failed to list trip places".
Result<std::string> stopListJson(db::Database& db, const Caller& caller, std::string_view tripId);

}  // namespace wl::trips
