#pragma once
// The dated itinerary as an iCalendar file (RFC 5545): one all-day event per trip day that has
// stops, one event in floating local time per block whose start and end read as HH:MM. UIDs
// come from the trip, day and block ids, so a re-import in a calendar app updates instead of
// duplicating; DTSTAMP is the trip's last change. Pure functions, safe from any thread.
#include <string>
#include <string_view>

#include "model/trip.hpp"
#include "trips/trip_plan.hpp"

namespace wl::trips {

// A TEXT value with "\", ";", "," and line breaks escaped.
std::string icalText(std::string_view text);

// One content line folded at 75 octets (continuations start with a space), never inside a
// UTF-8 sequence, each physical line ending in CRLF.
std::string icalLine(std::string_view line);

// The whole VCALENDAR. An undated trip gives a calendar without events.
std::string tripCalendar(const model::Trip& trip, const TripPlan& plan);

}  // namespace wl::trips
