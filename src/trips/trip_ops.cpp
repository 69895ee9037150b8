/*
 * Creates, reads, updates and deletes trips for a caller, with refusals returned as error values
 * and caught exceptions turned into them by storeFailure. Each operation checks the caller's right
 * first, then validates, then writes in a single transaction that takes effect at commit. The
 * update is the involved one: under a lock it compares the old and new length, and when the trip
 * gets shorter it either reports the plans that would be cut off and stores nothing, or moves them
 * to the shortlist together with the save.
 */
#include "trips/trip_ops.hpp"

#include "core/crypto.hpp"
#include "model/photo.hpp"
#include "trips/trip_access.hpp"
#include "trips/trips.hpp"

namespace wl::trips {

namespace {

constexpr const char* kDeleteStops = "DELETE FROM trip_stops WHERE trip_id = ?";
constexpr const char* kDeleteContainers = "DELETE FROM trip_containers WHERE trip_id = ?";

// Each non-empty text replaces the stored one.
void replaceIfSet(std::string& field, const std::optional<std::string>& value) {
  // Absent and empty text both keep the stored value, so an update cannot blank a title,
  // destination or status.
  if (value && !value->empty()) field = *value;
}

// The dates an update sets: a date given as non-empty text must parse.
Result<std::optional<Time>> changedDate(const std::optional<std::string>& text, std::string_view name) {
  // Two layers tell three cases apart: an error for text that does not parse, an empty optional
  // for a date left alone, and a value for a date to set.
  if (!text || text->empty()) return std::optional<Time>();
  auto parsed = parseTripDate(*text);
  if (!parsed) return invalid(std::string(name) + " must be a date, as YYYY-MM-DD");
  return parsed;
}

}  // namespace

Result<model::Trip> createTrip(db::Database& db, const Caller& caller, const TripFields& in) {
  if (!in.groupId || in.groupId->empty()) return invalid("group_id is required");
  try {
    db::Session s(db);
    // Membership is settled before the other fields are looked at, so an outsider hears "group not
    // found" rather than a complaint about dates.
    if (auto r = checkGroupMember(s, caller, *in.groupId); !r) return std::move(r).error();
  } catch (...) {
    return storeFailure("internal server error");
  }
  if (caller.userId.empty()) return Error{ErrorKind::forbidden, "unauthorized", {}, 401};

  model::Trip trip;
  trip.user_id = caller.userId;
  trip.title = in.title.value_or("");
  trip.destination = in.destination.value_or("");
  trip.status = in.status && !in.status->empty() ? *in.status : "planning";
  trip.group_id = *in.groupId;
  // A missing date is parsed as empty text, so it gets the same answer as one that is malformed.
  trip.start_date = parseTripDate(in.startDate.value_or(""));
  if (!trip.start_date) return invalid("start_date is required, as YYYY-MM-DD");
  trip.end_date = parseTripDate(in.endDate.value_or(""));
  if (!trip.end_date) return invalid("end_date is required, as YYYY-MM-DD");
  if (model::DayCount(trip) < 1) return invalid("end_date cannot be before start_date");
  if (model::DayCount(trip) > kMaxTripDays) return invalid(std::string(kTripTooLong));
  try {
    db::Tx tx(db);
    model::insert(tx, trip);
    tx.commit();
  } catch (...) {
    return storeFailure("failed to create trip");
  }
  return trip;
}

Result<TripView> getTrip(db::Database& db, const Caller& caller, std::string_view tripId) {
  try {
    db::Session s(db);
    auto role = checkAccess(s, caller, tripId, false);
    if (!role) return std::move(role).error();
    auto trip = loadTrip(s, tripId);
    if (!trip) return notFound(std::string(kTripNotFound));
    // The role found by the access check goes out with the trip, which saves a second lookup.
    return TripView{std::move(*trip), *role};
  } catch (...) {
    return storeFailure("internal server error");
  }
}

Result<TripUpdate> updateTrip(db::Database& db, const Caller& caller, std::string_view tripIdView,
                              const TripFields& in, bool strandToShortlist) {
  const std::string tripId(tripIdView);
  // Runs before the transaction opens, so a caller who may not edit never takes the trip's lock.
  if (auto r = checkAccess(db, caller, tripId, true); !r) return std::move(r).error();
  auto start = changedDate(in.startDate, "start_date");
  if (!start) return std::move(start).error();
  auto end = changedDate(in.endDate, "end_date");
  if (!end) return std::move(end).error();
  if (in.groupId && in.groupId->empty()) return invalid("group_id cannot be cleared — a trip must belong to a group");
  const bool newDates = *start || *end;

  TripUpdate out;
  try {
    // The checks and the write share one transaction, with the trip locked against writes that
    // place stops, so nothing can be planned on a removed day between the check and the write.
    db::Tx tx(db);
    lockTrip(tx, tripId, true);
    // Loaded after the lock, so the dates compared below cannot be changed by another writer that
    // takes it.
    auto trip = loadTrip(tx, tripId);
    if (!trip) return notFound(std::string(kTripNotFound));
    if (in.groupId) {
      // Moving a trip takes membership of the target group as well as the right to edit the trip.
      if (auto r = checkGroupMember(tx, caller, *in.groupId); !r) return std::move(r).error();
      trip->group_id = *in.groupId;
    }
    replaceIfSet(trip->title, in.title);
    replaceIfSet(trip->destination, in.destination);
    replaceIfSet(trip->status, in.status);
    // Must be counted before the new dates are put in, or the comparison below would see no
    // change.
    const long long oldDays = model::DayCount(*trip);
    if (*start) trip->start_date = *start;
    if (*end) trip->end_date = *end;
    out.days = model::DayCount(*trip);
    // Asked only when a date was sent, so a trip without dates can still be renamed.
    if (newDates && out.days == 0) {
      return invalid("a trip needs a start_date and an end_date, and cannot end before it starts");
    }
    if (newDates && out.days > kMaxTripDays) return invalid(std::string(kTripTooLong));
    // Going from 5 days to 3 asks about plans on days 4 and 5; shifting the dates at the same
    // length leaves day numbers, and so the plans, as they are.
    const bool shorter = out.days < oldDays;
    if (shorter) {
      PlansBeyond plans;
      try {
        plans = plansBeyondDay(tx, tripId, out.days);
      } catch (...) {
        return storeFailure("failed to check the trip's days");
      }
      // Returns without a commit: the answer carries the trip as requested and the plans in the
      // way, but nothing is stored. The caller can repeat the update with strandToShortlist set.
      if ((!plans.stops.empty() || plans.blocks > 0) && !strandToShortlist) {
        out.trip = std::move(*trip);
        out.stranded = std::move(plans);
        return out;
      }
    }
    model::save(tx, *trip);
    // Also runs when no plans were found, to remove containers left on the cut days. It shares the
    // transaction with the save, so the new dates and the moved stops are stored together.
    if (shorter) clearDaysBeyond(tx, tripId, out.days);
    tx.commit();
    out.trip = std::move(*trip);
  } catch (...) {
    return storeFailure("failed to update trip");
  }
  return out;
}

Result<void> deleteTrip(db::Database& db, const Caller& caller, std::string_view tripIdView) {
  const std::string tripId(tripIdView);
  if (auto r = checkAccess(db, caller, tripId, true); !r) return std::move(r).error();
  const std::string& userId = caller.userId;
  // All or nothing: a trip is never left half-dismantled, without its itinerary but alive.
  try {
    db::Tx tx(db);
    // Goes from the inside out: stops, then the containers that hold them, then the photo links,
    // and the trip last.
    model::exec(tx, kDeleteStops, {tripId});
    model::exec(tx, kDeleteContainers, {tripId});
    // A user id that is no UUID is passed on as empty text.
    model::detachPhotos(tx, model::PhotoLink::Trip, "= ?", {tripId}, crypto::isUuid(userId) ? userId : std::string());
    model::deleteByID<model::Trip>(tx, tripId);
    tx.commit();
  } catch (...) {
    return storeFailure("failed to delete trip");
  }
  return {};
}

}  // namespace wl::trips
