// Migration 11: dated trips of earlier builds get their shortlist and one "unscheduled"
// container per day. The day count follows the trip-days rule, computed here on the stored
// text so that this migration never changes with the live entity code.
#include <soci/soci.h>

#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/crypto.hpp"
#include "core/log.hpp"
#include "core/time.hpp"
#include "db/migrations/data_support.hpp"
#include "db/migrations/migrations.hpp"
#include "db/sql.hpp"

namespace wl::db::migrations {

namespace {

// The dates stay as stored text, and a NULL column becomes nullopt.
struct TripDates {
  std::string id;
  std::optional<std::string> start;
  std::optional<std::string> end;
};

// Midnight UTC of the calendar date the stored timestamp shows in its own zone: the date is
// the first ten characters of the stored text.
std::optional<Time> storedCalendarDate(const std::optional<std::string>& text) {
  // A text such as "2024-05-01 23:30:00+02:00" gives 1 May, although the same instant can fall on
  // another date elsewhere. Anything shorter than ten characters counts as no date.
  if (!text || text->size() < 10) return std::nullopt;
  return parseDate(std::string_view(*text).substr(0, 10));
}

// Both end dates count: 1 May to 3 May is 2 + 1 = 3 days, and a trip that starts and ends on one
// date has 1. A missing or unreadable date, or an end before the start, gives 0.
long long dayCount(const TripDates& trip) {
  const auto start = storedCalendarDate(trip.start);
  const auto end = storedCalendarDate(trip.end);
  if (!start || !end) return 0;
  // Whole days: nanoseconds between dates centuries apart overflow 64 bits.
  const long long days =
      (std::chrono::floor<std::chrono::days>(*end) - std::chrono::floor<std::chrono::days>(*start)).count() + 1;
  return days > 0 ? days : 0;
}

// Adds only what is missing and returns how many containers it inserted. For 3 days with day 2
// present and no shortlist, it adds the shortlist and days 1 and 3 and returns 3. Containers for
// days past the count are left alone.
long long ensureDays(Tx& tx, const std::string& tripId, long long days) {
  bool hasShortlist = false;
  std::set<long long> existingDays;
  {
    const std::string unscheduled = "unscheduled";
    const std::string shortlist = "shortlist";
    // The rowset lives only in this inner block, so the read is closed before the inserts below
    // use the same session.
    soci::rowset<soci::row> rs =
        (tx.sql().prepare << "SELECT kind, day_number FROM trip_containers "
                             "WHERE trip_id = :p1 AND kind IN (:p2, :p3)",
         soci::use(tripId), soci::use(unscheduled), soci::use(shortlist));
    for (const auto& row : rs) {
      const std::string kind = row.get<std::string>(0);
      if (kind == "shortlist") {
        hasShortlist = true;
      } else if (row.get_indicator(1) != soci::i_null) {
        // An "unscheduled" row without a day number stands for no day, so it does not stop one
        // from being created.
        existingDays.insert(rowInt(row, 1));
      }
    }
  }

  long long created = 0;
  const std::string empty;
  const std::string now = support::nowText();
  // This does not depend on the day count, so a trip without usable dates still gets its
  // shortlist.
  if (!hasShortlist) {
    const std::string id = crypto::uuidV4();
    const std::string kind = "shortlist";
    const long long order = 0;
    tx.sql() << "INSERT INTO trip_containers (id, trip_id, kind, day_number, slot_type, start_time, "
                "end_time, \"order\", created_at) VALUES (:p1, :p2, :p3, NULL, :p4, :p5, :p6, :p7, :p8)",
        soci::use(id), soci::use(tripId), soci::use(kind), soci::use(empty), soci::use(empty),
        soci::use(empty), soci::use(order), soci::use(now);
    ++created;
  }
  // Days are numbered from 1 up to and including the count; with a count of 0 the loop does
  // nothing.
  for (long long day = 1; day <= days; ++day) {
    if (existingDays.count(day) > 0) continue;
    const std::string id = crypto::uuidV4();
    const std::string kind = "unscheduled";
    // The same position that migrate10 gives its "unscheduled" containers, so both migrations
    // produce matching rows.
    const long long order = -1;
    tx.sql() << "INSERT INTO trip_containers (id, trip_id, kind, day_number, slot_type, start_time, "
                "end_time, \"order\", created_at) VALUES (:p1, :p2, :p3, :p4, :p5, :p6, :p7, :p8, :p9)",
        soci::use(id), soci::use(tripId), soci::use(kind), soci::use(day), soci::use(empty),
        soci::use(empty), soci::use(empty), soci::use(order), soci::use(now);
    ++created;
  }
  return created;
}

}  // namespace

// All trips are read into memory before the first insert, and one failing trip ends the whole
// migration with its id in the error. Since existing containers are skipped, a second run over the
// same trips adds nothing.
void migrate11(Tx& tx) {
  std::vector<TripDates> trips;
  try {
    const std::string sql = "SELECT id, " + tx.db().ts("start_date") + ", " +
                            tx.db().ts("end_date") + " FROM trips";
    soci::rowset<soci::row> rs = (tx.sql().prepare << sql);
    for (const auto& row : rs) {
      TripDates t;
      t.id = row.get<std::string>(0);
      if (row.get_indicator(1) != soci::i_null) t.start = row.get<std::string>(1);
      if (row.get_indicator(2) != soci::i_null) t.end = row.get<std::string>(2);
      trips.push_back(std::move(t));
    }
  } catch (const std::exception& e) {
    throw support::wrap("read trips", e);
  }

  long long created = 0;
  for (const auto& trip : trips) {
    try {
      created += ensureDays(tx, trip.id, dayCount(trip));
    } catch (const std::exception& e) {
      throw support::wrap("days for trip " + trip.id, e);
    }
  }
  if (created > 0) {
    // The trips figure counts every trip read, not just those that gained a container.
    log::info("filled in trip day containers",
              {{"containers", static_cast<std::int64_t>(created)},
               {"trips", static_cast<std::int64_t>(trips.size())}});
  }
}

}  // namespace wl::db::migrations
