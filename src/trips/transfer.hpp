#pragma once
// Carrying a trip between servers as one JSON document: the export document (keys in a fixed
// order, the itinerary in the older slot / trip-place shapes) and the import that rebuilds a
// trip from a parsed document in a target group.
//
// Functions taking a connection run their statements on it and let database failures
// propagate as exceptions. Safe from any thread.
#include <boost/json/object.hpp>
#include <map>
#include <string>
#include <vector>

#include "core/time.hpp"
#include "model/place.hpp"
#include "model/record.hpp"
#include "model/trip.hpp"
#include "model/trip_place.hpp"
#include "model/trip_slot.hpp"

namespace wl::trips {

inline constexpr long long kTransferVersion = 1;

// The document of `trip`: version, trip header, slots, places (null when the trip has no
// stops; deleted places are left out), trip_places.
boost::json::object exportTrip(model::Conn c, const model::Trip& trip);
// The same document as JSON text, byte for byte the object serialised, written without it.
std::string exportTripText(model::Conn c, const model::Trip& trip);

// A parsed import document. Ids in `places`, `slots` and `tripPlaces` are the document's own:
// they only link the rows to each other. `trip` holds the header (title, destination, dates,
// status, uid, origin_server_id).
struct ImportDocument {
  model::Trip trip;
  std::vector<model::Place> places;
  std::vector<model::TripSlot> slots;
  std::vector<model::TripPlace> tripPlaces;
};

// Gives an undated trip (day count 0) whose slots or trip places reach day d > 0 the dates
// start .. start + d - 1, the start being the calendar date of the document's start date or
// else of `now`. A d beyond kMaxTripDays gives kMaxTripDays + 1 days, for the caller to refuse.
// Returns whether it assigned dates.
bool assignDatesIfUndated(ImportDocument& doc, Time now);

struct ImportResult {
  std::string id;
  long long places_reused = 0;
  long long places_total = 0;
};

// Inserts the trip (owned by `userId`, in `groupId`), reuses the group's places with the same
// Google place id, else the same name and position, copies the others, and rebuilds blocks and
// stops under new ids. Slots beyond the trip's days (or before day 1) are dropped; stops of
// unknown places are skipped; a stop whose day has no container fails the import
// (std::runtime_error). Linear in the document and the group's places: the group's places are
// read once, and rows are written many to a statement.
// REQUIRES: `c` is the caller's transaction; everything it wrote goes when it rolls back.
ImportResult importTrip(model::Conn c, ImportDocument doc, const std::string& userId,
                        const std::string& groupId);

}  // namespace wl::trips
