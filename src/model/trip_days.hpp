#pragma once
// Trip days: every trip owns one "shortlist" container and, for each day 1..DayCount, one
// "unscheduled" day container (order -1). Creating them is additive only: surplus days of a
// shortened trip are left to the trip update.
#include <string_view>

#include "core/time.hpp"
#include "model/record.hpp"

namespace wl::model {

// Midnight UTC of the calendar date `t` shows.
Time midnightUTC(Time t);

// Creates the missing shortlist and day containers 1..days of the trip in one INSERT … ON
// CONFLICT DO NOTHING (a container made concurrently is kept, not duplicated). Writes nothing
// when none is missing. Throws on a failed query or insert.
void EnsureTripDays(Conn c, std::string_view tripID, long long days);

}  // namespace wl::model
