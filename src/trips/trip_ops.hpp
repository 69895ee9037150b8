#pragma once
// The trip resource: create, read, update (dates, group, texts) and delete; the list is
// trip_list.hpp's. Each operation checks the caller's access itself and returns the API's
// errors as values. Safe from any thread.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/caller.hpp"
#include "core/result.hpp"
#include "model/record.hpp"
#include "model/trip.hpp"
#include "trips/trip_dates.hpp"

namespace wl::trips {

// The fields of a create or update body, as sent; nullopt: not sent.
struct TripFields {
  std::optional<std::string> title{}, destination{}, startDate{}, endDate{}, status{}, groupId{};
};

// A trip in a group of the caller's, "planning" unless a status is given. Errors: invalid
// "group_id is required"; the group check's (not_found "group not found"); 401 "unauthorized";
// invalid "start_date is required, as YYYY-MM-DD" (and end_date), "end_date cannot be before
// start_date", kTripTooLong; failure 500 "failed to create trip".
Result<model::Trip> createTrip(db::Database& db, const Caller& caller, const TripFields& in);

struct TripView {
  model::Trip trip;
  Role role = Role::viewer;  // the caller's: viewer or editor
};
// Errors: the access check's (viewing); not_found "trip not found".
Result<TripView> getTrip(db::Database& db, const Caller& caller, std::string_view tripId);

// The outcome of an update: the saved trip, or, when shorter dates would strand plans and the
// caller did not ask to move them to the shortlist, what is planned beyond the new last day
// (nothing saved).
struct TripUpdate {
  model::Trip trip;
  long long days = 0;                 // the trip's days after the change
  std::optional<PlansBeyond> stranded;
};
// Non-empty texts replace the stored ones; a date given replaces its date. Errors: the access
// check's (editing); invalid "start_date must be a date, as YYYY-MM-DD" (and end_date), "group_id
// cannot be cleared — a trip must belong to a group"; not_found "trip not found"; the group
// check's; invalid "a trip needs a start_date and an end_date, and cannot end before it
// starts", kTripTooLong; failure 500 "failed to check the trip's days", "failed to update trip".
Result<TripUpdate> updateTrip(db::Database& db, const Caller& caller, std::string_view tripId,
                              const TripFields& in, bool strandToShortlist);

// The trip, its itinerary and its links to photos, all or nothing. Errors: the access check's
// (editing); failure 500 "failed to delete trip".
Result<void> deleteTrip(db::Database& db, const Caller& caller, std::string_view tripId);

}  // namespace wl::trips
