/*
 * Exports a trip as a transfer document, calendar or GPX file, and imports a document as a new
 * trip. The three exports share withViewableTrip, which checks the caller's access, loads the trip
 * and hands both connection and trip to a small function that builds the output. The import works
 * in stages: settle dates and length, find the group, ask whether the client is still there, write
 * in one transaction, then refresh statistics and log.
 */
#include "trips/trip_export.hpp"

#include <chrono>

#include "core/crypto.hpp"
#include "core/log.hpp"
#include "db/statistics.hpp"
#include "model/place.hpp"
#include "model/trip.hpp"
#include "model/trip_container.hpp"
#include "trips/gpx.hpp"
#include "trips/ical.hpp"
#include "trips/trip_access.hpp"
#include "trips/trip_plan.hpp"
#include "trips/trips.hpp"

namespace wl::trips {

namespace {

// The group_id breaks ties between memberships created at the same moment, so repeated imports
// choose the same group.
constexpr const char* kEarliestGroup =
    "SELECT group_id FROM group_members WHERE user_id = ? ORDER BY created_at, group_id LIMIT 1";

// The group of the caller's earliest membership; empty when there is none.
std::string earliestGroup(model::Conn c, const std::string& userId) {
  std::string groupId;
  // An id that is no UUID counts as having no membership, which importDocument answers with
  // kNoGroup.
  if (!crypto::isUuid(userId)) return groupId;
  model::queryRows(c, kEarliestGroup, {userId}, [&](const soci::row& r) { groupId = model::getText(r, 0); });
  return groupId;
}

// Reads a viewable trip and makes something of it on the same connection.
template <class Make>
auto withViewableTrip(db::Database& db, const Caller& caller, std::string_view tripId, Make&& make)
    -> Result<decltype(make(std::declval<model::Conn>(), std::declval<const model::Trip&>()))> {
  // The builder runs inside this block while the session is open, so it may go on reading, and
  // what it throws becomes a 500 like a failed load.
  try {
    db::Session s(db);
    if (auto r = checkAccess(s, caller, tripId, false); !r) return std::move(r).error();
    auto trip = loadTrip(s, tripId);
    if (!trip) return notFound(std::string(kTripNotFound));
    return make(model::Conn(s), *trip);
  } catch (...) {
    return storeFailure("internal server error");
  }
}

}  // namespace

Result<std::string> exportDocument(db::Database& db, const Caller& caller, std::string_view tripId) {
  return withViewableTrip(db, caller, tripId,
                          [](model::Conn c, const model::Trip& trip) { return exportTripText(c, trip); });
}

Result<ExportFile> exportCalendar(db::Database& db, const Caller& caller, std::string_view tripId) {
  return withViewableTrip(db, caller, tripId, [&](model::Conn c, const model::Trip& trip) {
    // The plan is read through the connection that loaded the trip, so the export needs no second
    // one.
    return ExportFile{exportFileName(trip.title, ".ics"), tripCalendar(trip, readTripPlan(c, trip.id))};
  });
}

Result<ExportFile> exportGpx(db::Database& db, const Caller& caller, std::string_view tripId) {
  return withViewableTrip(db, caller, tripId, [&](model::Conn c, const model::Trip& trip) {
    return ExportFile{exportFileName(trip.title, ".gpx"), tripGpx(trip, readTripPlan(c, trip.id))};
  });
}

Result<Imported> importDocument(db::Database& db, const Caller& caller, ImportDocument doc, std::string groupId,
                                Time now, const std::function<bool()>& clientGone) {
  Imported out;
  // Must come before the day count, so that a run of dates assigned here is held to kMaxTripDays
  // as well.
  out.datesAssigned = assignDatesIfUndated(doc, now);
  const long long days = model::DayCount(doc.trip);
  if (days > kMaxTripDays) return invalid(std::string(kTripTooLong));
  // Counted now for the log line at the end, because the document is moved into importTrip.
  const std::size_t places = doc.places.size(), stops = doc.tripPlaces.size();

  // Everything that only reads goes before the write, which holds SQLite's only writer.
  try {
    // This session ends with the block, so the reading connection is given back before the
    // transaction opens.
    db::Session s(db);
    if (!groupId.empty()) {
      // A group named by the caller needs membership; the fallback below needs no such check,
      // since it is taken from the caller's own memberships.
      if (auto r = checkGroupMember(s, caller, groupId); !r) return std::move(r).error();
    } else {
      groupId = earliestGroup(s, caller.userId);
      if (groupId.empty()) return invalid(std::string(kNoGroup));
    }
  } catch (...) {
    return storeFailure("internal server error");
  }
  // Nobody would receive the answer: the write is not worth holding the writer for.
  if (clientGone && clientGone()) return Error{ErrorKind::invalid, "client closed the connection", {}, 499};

  std::chrono::steady_clock::duration writing{};
  try {
    db::Tx tx(db);
    // The clock starts once the transaction is open, so write_ms covers the import and its commit
    // but not the wait to open it.
    const auto start = std::chrono::steady_clock::now();
    out.result = importTrip(tx, std::move(doc), caller.userId, groupId);
    tx.commit();
    writing = std::chrono::steady_clock::now() - start;
  } catch (...) {
    return storeFailure("failed to import trip");
  }
  // A large import can multiply a table's rows: plans chosen for the old size would scan.
  db::statisticsAfterBulkChange(db, {model::Place::kTable, model::Trip::kTable, model::TripContainer::kTable,
                                     model::TripStop::kTable});
  // Logged after the commit, so an import that failed leaves no such line.
  if (out.datesAssigned) {
    log::info("imported trip had no dates; assigned a run long enough for its days",
              {{"trip_id", out.result.id}, {"days", days}});
  }
  log::info("trip imported", {{"trip_id", out.result.id},
                              {"places", static_cast<long long>(places)},
                              {"stops", static_cast<long long>(stops)},
                              {"write_ms", std::chrono::duration_cast<std::chrono::milliseconds>(writing).count()}});
  return out;
}

}  // namespace wl::trips
