// Migration 10: the earlier itinerary layout (trip places on days, timed slots) is copied into
// containers and stops. A stop keeps the id of its trip place and a block the id of its slot,
// so a later run moves only trip places that have no stop yet. The old tables stay as they
// are. The copy runs all-or-nothing and is verified by counting before it is kept.
#include <soci/soci.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "core/crypto.hpp"
#include "core/log.hpp"
#include "db/migrations/data_support.hpp"
#include "db/migrations/migrations.hpp"
#include "db/sql.hpp"

namespace wl::db::migrations {

namespace {

// Only the columns needed to pick a container and a position; the rest of the row is copied inside
// the database by the stop insert in migrate10.
struct OldTripPlace {
  std::string id;
  std::string tripId;
  std::string slotId;  // empty when unset
  long long dayNumber = 0;
  long long order = 0;
};

// SOCI throws when a NULL column is read as a plain string, so the indicator is checked first.
std::string stringOrEmpty(const soci::row& row, std::size_t i) {
  return row.get_indicator(i) == soci::i_null ? std::string() : row.get<std::string>(i);
}

// The text is run as it stands with no bound values, and must yield a single number.
long long countOf(Tx& tx, const std::string& sql) {
  long long n = 0;
  tx.sql() << sql, soci::into(n);
  return n;
}

// The "unscheduled" container of a day, or the trip's shortlist for day 0; made when missing.
std::string defaultContainer(Tx& tx, const std::string& tripId, long long day) {
  std::string id;
  soci::indicator ind = soci::i_null;
  // Day 0 gives the trip's shortlist, while day 3 gives the "unscheduled" container whose
  // day_number is 3.
  const std::string kind = day == 0 ? "shortlist" : "unscheduled";
  if (day == 0) {
    // The day is left out of this lookup because a shortlist stores NULL as its day_number, and in
    // SQL no equality test matches NULL.
    tx.sql() << "SELECT id FROM trip_containers WHERE trip_id = :p1 AND kind = :p2 LIMIT 1",
        soci::use(tripId), soci::use(kind), soci::into(id, ind);
  } else {
    tx.sql() << "SELECT id FROM trip_containers WHERE trip_id = :p1 AND kind = :p2 AND day_number = :p3 "
                "LIMIT 1",
        soci::use(tripId), soci::use(kind), soci::use(day), soci::into(id, ind);
  }
  // Returning the container found here is what lets several trip places of one day share it: the
  // first call inserts it and later calls find it.
  if (tx.sql().got_data() && ind == soci::i_ok) return id;

  id = crypto::uuidV4();
  const std::string created = support::nowText();
  const std::string empty;
  if (day == 0) {
    const long long order = 0;
    tx.sql() << "INSERT INTO trip_containers (id, trip_id, kind, day_number, slot_type, start_time, "
                "end_time, \"order\", created_at) VALUES (:p1, :p2, :p3, NULL, :p4, :p5, :p6, :p7, :p8)",
        soci::use(id), soci::use(tripId), soci::use(kind), soci::use(empty), soci::use(empty),
        soci::use(empty), soci::use(order), soci::use(created);
  } else {
    // With -1 this container sorts ahead of containers numbered from 0 when a day is listed in
    // ascending order.
    const long long order = -1;
    tx.sql() << "INSERT INTO trip_containers (id, trip_id, kind, day_number, slot_type, start_time, "
                "end_time, \"order\", created_at) VALUES (:p1, :p2, :p3, :p4, :p5, :p6, :p7, :p8, :p9)",
        soci::use(id), soci::use(tripId), soci::use(kind), soci::use(day), soci::use(empty),
        soci::use(empty), soci::use(empty), soci::use(order), soci::use(created);
  }
  return id;
}

}  // namespace

// Reads the old rows first, then does the writing and checking in one savepoint. An exception from
// within the lambda undoes blocks, default containers and stops together.
void migrate10(Tx& tx) {
  long long before = 0;
  try {
    // Stops from an earlier run are counted before anything is added, because the check at the end
    // compares totals for the whole table.
    before = countOf(tx, "SELECT COUNT(*) FROM trip_stops");
  } catch (const std::exception& e) {
    throw support::wrap("count stops", e);
  }

  std::vector<OldTripPlace> places;
  try {
    soci::rowset<soci::row> rs =
        (tx.sql().prepare << "SELECT id, trip_id, slot_id, day_number, \"order\" FROM trip_places "
                             "WHERE id NOT IN (SELECT id FROM trip_stops) "
                             "ORDER BY trip_id, day_number, \"order\"");
    for (const auto& row : rs) {
      places.push_back({row.get<std::string>(0), row.get<std::string>(1), stringOrEmpty(row, 2),
                        rowInt(row, 3), rowInt(row, 4)});
    }
  } catch (const std::exception& e) {
    throw support::wrap("read trip_places", e);
  }
  // With no trip place left to move, slots are not turned into blocks either.
  if (places.empty()) return;

  std::vector<std::string> slotIds;
  try {
    // Every slot is read, not just those with a trip place, so empty slots become blocks too.
    soci::rowset<std::string> rs = (tx.sql().prepare << "SELECT id FROM trip_slots");
    for (const auto& id : rs) slotIds.push_back(id);
  } catch (const std::exception& e) {
    throw support::wrap("read trip_slots", e);
  }

  support::inSavepoint(tx, [&] {
    // Holds the slots that are certain to have a container with the same id, whether it was found
    // or has just been inserted.
    std::set<std::string> knownSlots;
    for (const auto& slotId : slotIds) {
      knownSlots.insert(slotId);
      long long existing = 0;
      try {
        tx.sql() << "SELECT COUNT(*) FROM trip_containers WHERE id = :p1", soci::use(slotId),
            soci::into(existing);
      } catch (const std::exception& e) {
        throw support::wrap("look for block " + slotId, e);
      }
      // A block left by an earlier run is kept as it is; inserting it again would repeat its id.
      if (existing > 0) continue;
      try {
        tx.sql() << "INSERT INTO trip_containers (id, trip_id, kind, day_number, slot_type, "
                    "start_time, end_time, \"order\", created_at) "
                    "SELECT id, trip_id, 'block', day_number, slot_type, start_time, end_time, "
                    "\"order\", created_at FROM trip_slots WHERE id = :p1",
            soci::use(slotId);
      } catch (const std::exception& e) {
        throw support::wrap("block for slot " + slotId, e);
      }
    }

    // Group by target container, keeping the read order inside each group.
    std::vector<std::string> containerOrder;
    // The map is sorted by container id, so containerOrder separately remembers the order in which
    // containers first appeared. The pointers refer to elements of places, which must therefore
    // not grow or be reordered while groups is in use.
    std::map<std::string, std::vector<const OldTripPlace*>> groups;
    for (const auto& tp : places) {
      std::string containerId;
      try {
        // A known slot decides the container, whatever day the trip place itself names. A slot id
        // that matches no slot falls back to the day's default container, so that the stop does
        // not point at a missing one.
        if (!tp.slotId.empty() && knownSlots.count(tp.slotId) > 0) {
          containerId = tp.slotId;
        } else {
          containerId = defaultContainer(tx, tp.tripId, tp.dayNumber);
        }
      } catch (const std::exception& e) {
        throw support::wrap("container for trip_place " + tp.id, e);
      }
      auto [it, inserted] = groups.try_emplace(containerId);
      if (inserted) containerOrder.push_back(containerId);
      it->second.push_back(&tp);
    }

    // A bound value in a select list has no type of its own on PostgreSQL.
    const bool pg = tx.db().isPostgres();
    // One statement text serves every stop: :p1 is the container, :p2 the new position and :p3 the
    // trip place to copy. A NULL is_backup becomes FALSE in is_alternative.
    const std::string stopInsert =
        std::string("INSERT INTO trip_stops (id, trip_id, container_id, place_id, \"order\", "
                    "is_alternative, personal_notes, transit_from_prev, transit_mode_override, "
                    "arrival_place_id, departure_place_id, visited_at, created_at) SELECT id, trip_id, ") +
        (pg ? "CAST(:p1 AS uuid)" : ":p1") + ", place_id, " + (pg ? "CAST(:p2 AS integer)" : ":p2") +
        ", COALESCE(is_backup, FALSE), personal_notes, transit_from_prev, transit_mode_override, "
        "arrival_place_id, departure_place_id, visited_at, created_at FROM trip_places WHERE id = :p3";
    for (const auto& containerId : containerOrder) {
      auto& members = groups[containerId];
      // The rows were read by day first, but one slot can collect trip places with different day
      // numbers. If day 1 has order 5 and day 2 has order 1, the day 2 place must come first.
      // Equal orders keep their read order, which is why the sort is stable.
      std::stable_sort(members.begin(), members.end(),
                       [](const OldTripPlace* a, const OldTripPlace* b) { return a->order < b->order; });
      // Positions are renumbered without gaps or repeats: old orders 2, 2 and 7 become 0, 1 and 2.
      long long order = 0;
      for (const OldTripPlace* tp : members) {
        try {
          tx.sql() << stopInsert, soci::use(containerId), soci::use(order), soci::use(tp->id);
        } catch (const std::exception& e) {
          throw support::wrap("stop for trip_place " + tp->id, e);
        }
        ++order;
      }
    }

    // With 4 stops before and 6 trip places read, 10 are expected. The count matters because an
    // INSERT from a SELECT that finds no row succeeds without adding anything.
    const long long expected = before + static_cast<long long>(places.size());
    long long actual = 0;
    try {
      actual = countOf(tx, "SELECT COUNT(*) FROM trip_stops");
    } catch (const std::exception& e) {
      throw support::wrap("count moved stops", e);
    }
    if (actual != expected) {
      throw std::runtime_error("there are " + std::to_string(actual) + " stops but " +
                               std::to_string(expected) + " were expected");
    }
    long long orphans = 0;
    try {
      // Looks at the whole table, so stops that were there before this run are checked as well.
      orphans = countOf(tx,
                        "SELECT COUNT(*) FROM trip_stops "
                        "WHERE container_id NOT IN (SELECT id FROM trip_containers)");
    } catch (const std::exception& e) {
      throw support::wrap("count orphan stops", e);
    }
    if (orphans > 0) {
      throw std::runtime_error(std::to_string(orphans) +
                               " stops point at a container that does not exist");
    }
    long long duplicates = 0;
    try {
      // GROUP BY puts NULL day numbers into one group, so two shortlists of the same trip are
      // caught just like two "unscheduled" containers of the same day.
      duplicates = countOf(tx,
                           "SELECT COUNT(*) FROM (SELECT trip_id, day_number, kind "
                           "FROM trip_containers WHERE kind IN ('unscheduled', 'shortlist') "
                           "GROUP BY trip_id, day_number, kind HAVING COUNT(*) > 1) AS dup");
    } catch (const std::exception& e) {
      throw support::wrap("count duplicate containers", e);
    }
    if (duplicates > 0) {
      throw std::runtime_error(std::to_string(duplicates) +
                               " days ended up with more than one default container");
    }
  });

  // The blocks figure is the number of slots read, including those whose container already
  // existed.
  log::info("moved trip stops into containers",
            {{"stops", static_cast<std::int64_t>(places.size())},
             {"blocks", static_cast<std::int64_t>(slotIds.size())}});
}

}  // namespace wl::db::migrations
