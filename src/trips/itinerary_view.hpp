#pragma once
// A trip's itinerary as one value, day by day: each day's own stops and its blocks with theirs,
// and the shortlist; every stop carries its place's name. What an assistant asks for to see a
// plan whole (the REST routes show the same rows as trip places and slots). Safe from any thread.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/caller.hpp"
#include "core/result.hpp"
#include "core/time.hpp"
#include "model/record.hpp"
#include "model/trip.hpp"
#include "model/trip_container.hpp"

namespace wl::trips {

struct ItineraryStop {
  model::TripStop stop;
  std::string placeName;  // empty when the place is gone
};

struct ItineraryBlock {
  model::TripContainer block;
  std::vector<ItineraryStop> stops;  // by order
};

struct ItineraryDay {
  long long number = 0;
  std::optional<Time> date;           // midnight UTC; none for an undated trip
  std::vector<ItineraryStop> stops;   // the day's own container, by order
  std::vector<ItineraryBlock> blocks; // by order
};

struct Itinerary {
  model::Trip trip;
  std::vector<ItineraryDay> days;     // every day of the trip, ascending
  std::vector<ItineraryStop> shortlist;
};

// Errors: the access check's (viewing); not_found "trip not found"; failure 500 "failed to load
// itinerary".
Result<Itinerary> readItinerary(db::Database& db, const Caller& caller, std::string_view tripId);

}  // namespace wl::trips
