/*
 * Writes trips and keeps their day containers in step with their dates. Insert and save count the
 * days from the object in hand, while an update by id reads the stored dates back first. Each path
 * ends in EnsureTripDays on the same connection, after the row itself is written.
 */
#include "model/trip.hpp"

#include <cmath>

#include "model/id.hpp"
#include "model/pairing.hpp"
#include "model/trip_days.hpp"

namespace wl::model {

FieldList bindFields(Trip& t) {
  return {&t.id, &t.user_id, &t.title, &t.destination, &t.start_date, &t.end_date, &t.status, &t.cover_photo_url, &t.ai_suggestions, &t.group_id, &t.uid, &t.origin_server_id, &t.created_at, &t.updated_at, &t.deleted_at};
}

long long DayCount(const std::optional<Time>& start, const std::optional<Time>& end) {
  // With either date missing there is no range to count.
  if (!start || !end) return 0;
  // Counted in whole days: nanoseconds between dates centuries apart overflow 64 bits.
  using std::chrono::days;
  // Both ends count, hence the + 1: 1 May 23:00 to 3 May 01:00 floors to a difference of 2 and
  // gives 3. An end one day before the start gives 0.
  const long long count = (std::chrono::floor<days>(*end) - std::chrono::floor<days>(*start)).count() + 1;
  return count > 0 ? count : 0;
}

long long DayCount(const Trip& t) { return DayCount(t.start_date, t.end_date); }

void insert(Conn c, Trip& t) {
  assignID(t.id);
  // Only empty values are filled, so a trip that arrives with its own uid or origin keeps it.
  if (t.uid.empty()) t.uid = newID();
  if (t.origin_server_id.empty()) t.origin_server_id = LocalServerID(c);
  detail::insert(c, Trip::kTable, bindFields(t));
  EnsureTripDays(c, t.id, DayCount(t));
}

void save(Conn c, Trip& t) {
  detail::save(c, Trip::kTable, bindFields(t));
  EnsureTripDays(c, t.id, DayCount(t));
}

namespace {

// After update<Trip>: the stored dates decide the days.
void afterTripWrite(Conn c, std::string_view tripID) {
  std::optional<Time> start, end;
  queryRows(c,
            "SELECT " + c.db.ts("start_date") + ", " + c.db.ts("end_date") +
                " FROM trips WHERE id = ?",
            {std::string(tripID)}, [&](const soci::row& r) {
              start = getTime(r, 0);
              end = getTime(r, 1);
            });
  EnsureTripDays(c, tripID, DayCount(start, end));
}

}  // namespace

template <>
long long update<Trip>(Conn c, std::string_view id, const Changes& changes) {
  const long long n = detail::update(c, Trip::kTable, id, changes);
  // When no row changed there is no trip to give days to.
  if (n > 0) afterTripWrite(c, id);
  return n;
}

}  // namespace wl::model
