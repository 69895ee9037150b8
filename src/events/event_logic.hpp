#pragma once
// Events near a trip: the trip day of an instant, the match computation (which events happen
// during the trip near one of its planned stops, and how near), the day an event is added on,
// and the writes that drop an event into the itinerary.
//
// Functions taking a connection run their statements on it (it may be a transaction) and let
// database failures propagate as exceptions. Pure functions and the rest: safe from any thread.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/time.hpp"
#include "model/event.hpp"
#include "model/record.hpp"
#include "model/trip.hpp"

namespace wl::events {

inline constexpr double kDefaultRadiusMeters = 5000;
inline constexpr double kMaxRadiusMeters = 20000;

// The trip day (1 = the start date) on whose UTC calendar date `instant` falls; nullopt when
// the trip is undated or the date lies outside [start date, end date].
std::optional<long long> tripDayOfInstant(const model::Trip& trip, Time instant);

// The day an event is added on: the trip day of its start, else `requested` when it is a day
// of the trip (1..DayCount), else nullopt.
std::optional<long long> resolveAddToTripDay(const model::Trip& trip, const model::Event& event,
                                             std::optional<long long> requested);

// 10 within one kilometre (or for any radius up to one kilometre), falling linearly to 0 at
// the radius.
double matchScore(double distanceMeters, double radiusMeters);

// "Event: <name>[|<M>/<D> <HH>:<MM> start][|Source: <url>]" (times in UTC).
std::string formatEventNote(const model::Event& event);

struct Match {
  model::Event event;
  long long distance_m = 0;  // to the nearest stop, truncated
  std::string nearest_place_name;
  std::optional<long long> day_number;
  double score = 0;
};

// The events during `trip` within `radiusMeters` of one of its planned (non-alternative)
// stops with a position, nearest first. An undated trip or one without such stops has none.
// Candidates come from one statement over the union of the stops' boxes; an event counts when
// it starts before the end of the trip's last date and ends (or, without an end, starts) no
// earlier than the stored start date.
std::vector<Match> listMatches(model::Conn c, const model::Trip& trip, double radiusMeters);

// The rows a match writes into the itinerary.
struct AddedToTrip {
  std::string place_id;
  std::string slot_id;
  std::string trip_place_id;
  long long day_number = 0;
};

// Creates the event's place (in the trip's group), a "free" block on `day` after the day's
// existing blocks, and a stop of the place in it with the event note.
// REQUIRES: `c` is the caller's transaction, the trip is locked shared (trips::lockTrip) and
// `day` is a day of the trip.
AddedToTrip addEventToTrip(model::Conn c, const model::Event& event, const model::Trip& trip,
                           long long day);

// "HH:MM" of the instant in UTC; empty for none.
std::string clockTime(const std::optional<Time>& t);

}  // namespace wl::events
