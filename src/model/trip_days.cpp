/*
 * Fills in the containers a trip lacks. It reads which ones exist, builds the missing ones in
 * memory, then inserts them in batches. Existing containers are neither changed nor removed, so
 * repeating the call with the same day count adds nothing.
 */
#include "model/trip_days.hpp"

#include <set>
#include <soci/soci.h>

#include "model/id.hpp"
#include "model/trip_container.hpp"

namespace wl::model {

// Floor rounds towards the past, so times before 1970 also land on the start of their own day.
Time midnightUTC(Time t) { return std::chrono::floor<std::chrono::days>(t); }

namespace {

// Rows per INSERT: keeps the bound values of a long trip under SQLite's variable limit.
constexpr std::size_t kRowsPerInsert = 200;

void insertIgnoringConflicts(Conn c, const std::vector<TripContainer>& rows) {
  for (std::size_t first = 0; first < rows.size(); first += kRowsPerInsert) {
    // 450 rows go out as 200, 200 and 50; a full batch binds 200 × 9 = 1800 values.
    const std::size_t last = std::min(rows.size(), first + kRowsPerInsert);
    std::string sql =
        "INSERT INTO trip_containers (id, trip_id, kind, day_number, slot_type, start_time, "
        "end_time, \"order\", created_at) VALUES ";
    Params params;
    for (std::size_t i = first; i < last; ++i) {
      const TripContainer& tc = rows[i];
      sql += i == first ? "(?, ?, ?, ?, ?, ?, ?, ?, ?)" : ", (?, ?, ?, ?, ?, ?, ?, ?, ?)";
      params.insert(params.end(), {tc.id, tc.trip_id, tc.kind, tc.day_number, tc.slot_type,
                                   tc.start_time, tc.end_time, tc.order, tc.created_at});
    }
    // A row that a unique index refuses is skipped and the rest go in, so a container added by
    // someone else since the read does not fail the batch.
    exec(c, sql + " ON CONFLICT DO NOTHING", params);
  }
}

}  // namespace

void EnsureTripDays(Conn c, std::string_view tripID, long long days) {
  bool haveShortlist = false;
  std::set<long long> haveDays;
  queryRows(c,
            "SELECT kind, day_number FROM trip_containers WHERE trip_id = ? AND "
            "kind IN ('unscheduled', 'shortlist')",
            {std::string(tripID)}, [&](const soci::row& r) {
              if (getText(r, 0) == kKindShortlist) {
                haveShortlist = true;
              } else if (auto d = getOptInt(r, 1)) {
                haveDays.insert(*d);
              }
            });

  const Time now = c.db.clock().now();
  std::vector<TripContainer> missing;
  auto add = [&](const char* kind, std::optional<long long> day, long long order) {
    TripContainer tc;
    tc.id = newID();
    tc.trip_id = std::string(tripID);
    tc.kind = kind;
    tc.day_number = day;
    tc.order = order;
    tc.created_at = now;
    missing.push_back(std::move(tc));
  };
  // Comes before the day loop and does not depend on `days`, so an undated trip (0 days) still
  // gets its shortlist.
  if (!haveShortlist) add(kKindShortlist, std::nullopt, 0);
  for (long long d = 1; d <= days; ++d) {
    // With days = 4 and containers for 1 and 3, adds 2 and 4.
    if (!haveDays.count(d)) add(kKindUnscheduled, d, -1);
  }
  if (missing.empty()) return;
  insertIgnoringConflicts(c, missing);
}

}  // namespace wl::model
