#pragma once
// The dated itinerary as GPX 1.1: one waypoint per stop with a position, in reading order
// (name, and the stop's notes as description), and one track per day named "Day N" through
// that day's stops. Pure function, safe from any thread.
#include <string>

#include "model/trip.hpp"
#include "trips/trip_plan.hpp"

namespace wl::trips {

std::string tripGpx(const model::Trip& trip, const TripPlan& plan);

}  // namespace wl::trips
