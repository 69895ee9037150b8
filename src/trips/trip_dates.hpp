#pragma once
// Trip dates: parsing the dates clients send, the day an instant falls on, and what happens
// to the planned days beyond a shortened range. Safe from any thread.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/time.hpp"
#include "model/record.hpp"

namespace wl::trips {

// "YYYY-MM-DD" (midnight UTC) first, then an RFC 3339 timestamp; nullopt when neither parses.
// A timestamp counts by the calendar date it shows in its own offset, so the result is always
// midnight UTC of that date (only the calendar date of a trip date matters).
std::optional<Time> parseTripDate(std::string_view text);

// The trip day on which `instant` falls: the start date is day 1, the day before it day 0.
long long tripDayOf(Time start, Time instant);

// One planned stop that a shortened range would leave outside the trip.
struct StrandedStop {
  std::string id;
  std::string place_id;
  std::string place_name;
  long long day_number = 0;
};

struct PlansBeyond {
  std::vector<StrandedStop> stops;  // in reading order
  long long blocks = 0;             // blocks on days after the given one
};

// What is planned on days after `day`. Throws on a database failure.
PlansBeyond plansBeyondDay(model::Conn c, std::string_view tripId, long long day);

// Moves every stop on days after `day` to the end of the shortlist (in reading order, keeping
// everything but container and order) and deletes the containers of those days.
// REQUIRES: `c` is inside the caller's transaction. Throws on failure.
void clearDaysBeyond(model::Conn c, std::string_view tripId, long long day);

}  // namespace wl::trips
