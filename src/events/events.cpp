/*
 * Carries out the event operations: each opens its own session or transaction, runs the model
 * calls and turns database exceptions into error results. createEvent first tries to rewrite the
 * event with the same source and inserts only when there is none, while updateEvent touches just
 * the fields given. The two trip operations check access before they do any work, then rely on
 * listMatches and addEventToTrip. Adding to a trip repeats that check under the trip lock, because
 * rights and dates may change in between.
 */
#include "events/events.hpp"

#include <algorithm>

#include "core/log.hpp"
#include "db/errors.hpp"
#include "model/access.hpp"
#include "trips/trips.hpp"

namespace wl::events {

namespace {

constexpr const char* kEventNotFound = "event not found";

// Writes the input over every field of `e` (absent ones clear it); the position only when both
// coordinates are given, else none.
void overwrite(model::Event& e, const EventInput& in) {
  // source_url is not touched here: an existing event was found by it, and createEvent sets it on
  // a new one.
  e.name = in.name.value_or("");
  e.description = in.description.value_or("");
  e.venue = in.venue.value_or("");
  e.image_url = in.image_url.value_or("");
  e.category = in.category.value_or("");
  e.start_time = in.start_time;
  e.end_time = in.end_time;
  e.raw_data = model::JSON{};
  // A latitude without a longitude stores 0, 0, the pair that listMatches treats as no position.
  e.lat = in.lat && in.lng ? *in.lat : 0;
  e.lng = in.lat && in.lng ? *in.lng : 0;
}

// The event of that source rewritten from the input; nullopt when no event has the source.
std::optional<model::Event> upsertExisting(db::Database& db, const EventInput& in) {
  db::Tx tx(db);
  // `in.source_url` must be set, since it is dereferenced unchecked; createEvent calls this only
  // for a non-empty source.
  auto existing = model::selectOne<model::Event>(tx, {.where = "source_url = ?", .params = {*in.source_url}});
  if (!existing) return std::nullopt;
  overwrite(*existing, in);
  model::save(tx, *existing);
  tx.commit();
  return existing;
}

// Unlike overwrite, an absent field is left out and keeps its stored value. A latitude given alone
// is written alone.
model::Changes changesOf(const EventInput& in) {
  model::Changes changes;
  for (auto [column, value] : {std::pair{"name", &in.name}, {"description", &in.description},
                               {"venue", &in.venue}, {"image_url", &in.image_url},
                               {"category", &in.category}, {"source_url", &in.source_url}}) {
    // `value` points to an optional, so this tests presence and not content: an empty text that
    // was given is written and clears the column.
    if (*value) changes.emplace_back(column, **value);
  }
  if (in.start_time) changes.emplace_back("start_time", *in.start_time);
  if (in.end_time) changes.emplace_back("end_time", *in.end_time);
  if (in.lat) changes.emplace_back("lat", *in.lat);
  if (in.lng) changes.emplace_back("lng", *in.lng);
  return changes;
}

// The writes of addToTrip in one transaction, with the trip locked against a date change, so
// the block never lands on a day that is being removed; the access is checked again inside.
Result<AddedToTrip> addInTransaction(db::Database& db, const Caller& caller, const std::string& eventId,
                                     const std::string& tripId, std::optional<long long> requestedDay) {
  db::Tx tx(db);
  // The lock comes before the trip is read, so the dates that resolveAddToTripDay uses still hold
  // when the block is written.
  trips::lockTrip(tx, tripId, false);
  if (auto e = model::tripAccessError(tx, caller, tripId, true)) return std::move(*e);
  auto event = model::findByID<model::Event>(tx, eventId);
  if (!event) return notFound(kEventNotFound);
  auto trip = trips::loadTrip(tx, tripId);
  if (!trip) return notFound("trip not found");
  const auto day = resolveAddToTripDay(*trip, *event, requestedDay);
  // This is also reached when the event has no start, and when a day was requested but lies
  // outside the trip.
  if (!day) {
    return invalid("day_number is required when the event's start date falls outside the trip's dates");
  }
  AddedToTrip added = addEventToTrip(tx, *event, *trip, *day);
  tx.commit();
  return added;
}

}  // namespace

Result<EventPage> listEvents(db::Database& db, const EventQuery& in) {
  model::Query q;
  if (in.startsAfter) {
    q.where = "start_time > ?";
    q.params.emplace_back(*in.startsAfter);
  }
  if (!in.category.empty()) {
    q.where += q.where.empty() ? "category = ?" : " AND category = ?";
    q.params.emplace_back(in.category);
  }
  EventPage out;
  try {
    db::Session s(db);
    // Counted while the query holds only the filters, so the total covers the matching events of
    // all pages. The paging placeholders and their values may be added only after this.
    out.total = model::count<model::Event>(s, q);
    // Undated events last on both databases.
    q.tail = "ORDER BY CASE WHEN start_time IS NULL THEN 1 ELSE 0 END, start_time, id ";
    // The id in the order separates events with the same start, so that a row keeps its place from
    // one page to the next.
    if (in.limit >= 0) {
      q.tail += "LIMIT ? ";
      q.params.emplace_back(in.limit);
    } else if (!db.isPostgres()) {
      // The other database accepts OFFSET only after a LIMIT, where -1 means no limit; Postgres
      // takes OFFSET alone and rejects a negative LIMIT.
      q.tail += "LIMIT -1 ";
    }
    q.tail += "OFFSET ?";
    // Page 3 with a limit of 20 skips 40 rows. With a limit of zero or less there are no pages, so
    // the offset is 0.
    q.params.emplace_back(in.page > 1 && in.limit > 0 ? in.limit * (in.page - 1) : 0);
    out.events = model::select<model::Event>(s, q);
  } catch (...) {
    return db::failedAs("failed to list events");
  }
  return out;
}

Result<Saved> createEvent(db::Database& db, const EventInput& in) {
  if (in.name.value_or("").empty()) return invalid("name is required");
  // An empty source counts as absent: such events are never matched with each other and each
  // request inserts a new one.
  const bool bySource = in.source_url && !in.source_url->empty();
  // A second request for the same source may insert first; then it is overwritten like any
  // existing one.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (bySource) {
      std::optional<model::Event> updated;
      try {
        updated = upsertExisting(db, in);
      } catch (...) {
        return db::failedAs("failed to upsert event");
      }
      if (updated) return Saved{std::move(*updated), false};
    }
    try {
      db::Tx tx(db);
      Saved out;
      overwrite(out.event, in);
      out.event.source_url = in.source_url.value_or("");
      model::insert(tx, out.event);
      tx.commit();
      return out;
    } catch (...) {
      // Only a unique violation on the first pass of an event with a source is tried again. If two
      // requests both find nothing and both insert, the loser lands here, and its second pass
      // finds the winner's row, rewrites it and answers created = false.
      if (!bySource || attempt > 0 || !db::isUniqueViolation(std::current_exception())) {
        return db::failedAs("failed to create event");
      }
    }
  }
  Error e = failure("failed to create event");
  e.status = 500;
  return e;
}

Result<model::Event> getEvent(db::Database& db, const std::string& eventId) {
  std::optional<model::Event> event;
  try {
    db::Session s(db);
    event = model::findByID<model::Event>(s, eventId);
  } catch (...) {
    return db::unexpected();
  }
  if (!event) return notFound(kEventNotFound);
  return std::move(*event);
}

Result<model::Event> updateEvent(db::Database& db, const std::string& eventId, const EventInput& in) {
  const model::Changes changes = changesOf(in);
  std::optional<model::Event> event;
  long long changed = 0;
  try {
    db::Session s(db);
    // With no fields given there is nothing to write, so the count only tells whether the event
    // exists; an empty update of a known event thus answers the stored row.
    changed = changes.empty() ? model::count<model::Event>(s, {.where = "id = ?", .params = {eventId}})
                              : model::update<model::Event>(s, eventId, changes);
    if (changed > 0) event = model::findByID<model::Event>(s, eventId);
  } catch (...) {
    return db::failedAs("failed to update event");
  }
  // The second test covers an event that disappeared between the write and the read.
  if (changed == 0 || !event) return notFound(kEventNotFound);
  return std::move(*event);
}

Result<void> deleteEvent(db::Database& db, const std::string& eventId) {
  long long removed = 0;
  try {
    db::Session s(db);
    removed = model::deleteByID<model::Event>(s, eventId);
  } catch (...) {
    return db::failedAs("failed to delete event");
  }
  if (removed == 0) return notFound(kEventNotFound);
  return {};
}

Result<std::vector<Match>> tripMatches(db::Database& db, const Caller& caller, const std::string& tripId,
                                       double radius) {
  try {
    db::Session s(db);
    if (auto e = model::tripAccessError(s, caller, tripId, false)) return std::move(*e);
  } catch (...) {
    return db::unexpected();
  }
  // Written as a negation so that NaN also gets the default; `radius <= 0` would let it through. A
  // radius of 50000 is then cut to 20000.
  if (!(radius > 0)) radius = kDefaultRadiusMeters;
  radius = std::min(radius, kMaxRadiusMeters);
  try {
    db::Session s(db);
    auto trip = trips::loadTrip(s, tripId);
    if (!trip) return notFound("trip not found");
    return listMatches(s, *trip, radius);
  } catch (...) {
    return db::failedAs("failed to compute event matches");
  }
}

Result<AddedToTrip> addToTrip(db::Database& db, const Caller& caller, const std::string& eventId,
                              const std::string& tripId, std::optional<long long> day) {
  // Refuses a caller without edit rights before a transaction is opened or the trip is locked.
  try {
    db::Session s(db);
    if (auto e = model::tripAccessError(s, caller, tripId, true)) return std::move(*e);
  } catch (...) {
    return db::unexpected();
  }
  // Only a placeholder: either the assignment replaces it or an exception leaves the function
  // first.
  Result<AddedToTrip> added = failure("");
  try {
    added = addInTransaction(db, caller, eventId, tripId, day);
  } catch (const std::exception& e) {
    log::error("failed to add event to trip", {{"event_id", eventId}, {"trip_id", tripId}, {"error", e.what()}});
    return db::failedAs("failed to add event to trip");
  }
  // Refusals such as an unknown event return here, so the entry below is written only after a
  // commit.
  if (!added) return added;
  log::info("event added to trip", {{"event_id", eventId},
                                    {"trip_id", tripId},
                                    {"place_id", added->place_id},
                                    {"container_id", added->slot_id},
                                    {"day_number", added->day_number}});
  return added;
}

}  // namespace wl::events
