#pragma once
// Events as operations every entry point shares: the paged list, create (an event with a known
// source address is rewritten instead), update, delete, the events near a trip's stops, and
// adding an event to a trip's itinerary. Events belong to the whole server: only the two
// trip operations look at the caller (view, resp. edit the trip). Errors carry the API's
// message and, where the API fixes one, its status. Safe from any thread.
#include <optional>
#include <string>
#include <vector>

#include "core/caller.hpp"
#include "core/result.hpp"
#include "db/database.hpp"
#include "events/event_logic.hpp"
#include "model/event.hpp"

namespace wl::events {

// The fields of a create or update; each is nullopt when absent.
// REQUIRES: texts within the request body limits and a position on the globe (the parse of
// the caller checks them, in the order its answers name them).
struct EventInput {
  std::optional<std::string> name, description, venue, image_url, category, source_url;
  std::optional<Time> start_time, end_time;
  std::optional<double> lat, lng;
};

// Undated events last, then by start and id. A negative limit reads all; page 1 (or less)
// starts at the first row.
struct EventQuery {
  long long page = 1;
  long long limit = 20;
  std::string category{};             // empty: any
  std::optional<Time> startsAfter{};  // only those starting after this instant
};
struct EventPage {
  std::vector<model::Event> events;
  long long total = 0;
};
Result<EventPage> listEvents(db::Database& db, const EventQuery& query);

// A new event (name required), or, when an event has the same source address, that one with
// every field overwritten (absent ones cleared) and created = false.
struct Saved {
  model::Event event;
  bool created = true;
};
Result<Saved> createEvent(db::Database& db, const EventInput& input);

Result<model::Event> getEvent(db::Database& db, const std::string& eventId);
// Writes the given fields and answers the stored event.
Result<model::Event> updateEvent(db::Database& db, const std::string& eventId, const EventInput& input);
Result<void> deleteEvent(db::Database& db, const std::string& eventId);

// The events near the stops of a trip the caller may view; `radiusMeters` out of (0, max]
// reads as the default or the maximum.
Result<std::vector<Match>> tripMatches(db::Database& db, const Caller& caller, const std::string& tripId,
                                       double radiusMeters);

// Adds the event to a trip the caller may edit, on `day` or the day of its start.
Result<AddedToTrip> addToTrip(db::Database& db, const Caller& caller, const std::string& eventId,
                              const std::string& tripId, std::optional<long long> day);

}  // namespace wl::events
