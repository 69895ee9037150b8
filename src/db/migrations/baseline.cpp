// Migrations 1-3: the baseline schema and the unique indexes that data of earlier programs
// might have violated.
#include <soci/soci.h>

#include <stdexcept>

#include "db/migrations/migrations.hpp"
#include "db/schema.hpp"
#include "db/sql.hpp"

namespace wl::db::migrations {

namespace {

// Brings an existing table of an earlier program up to its definition: missing columns are
// added (NOT NULL ones with their type's zero default, since existing rows need a value),
// existing columns and rows are left alone.
void extendTable(Tx& tx, const TableDef& t) {
  for (const auto& col : t.columns) {
    if (columnExists(tx, t.name, col.name)) continue;
    tx.sql() << "ALTER TABLE \"" + t.name + "\" ADD COLUMN " + columnSql(t, col, tx.db().dialect(), true);
    if (col.unique) {
      tx.sql() << "CREATE UNIQUE INDEX IF NOT EXISTS uni_" + t.name + "_" + col.name + " ON \"" +
                      t.name + "\" (\"" + col.name + "\")";
    }
  }
}

}  // namespace

void migrate1(Tx& tx) {
  for (const TableDef* t : creationOrder()) {
    if (tableExists(tx, t->name)) {
      extendTable(tx, *t);
    } else {
      tx.sql() << createTableSql(*t, tx.db().dialect());
    }
    for (const auto& ix : createIndexSql(*t)) tx.sql() << ix;
  }
}

void migrate2(Tx& tx) {
  try {
    tx.sql() << "UPDATE events SET source_url = '' WHERE source_url != '' AND EXISTS ("
                "SELECT 1 FROM events e2 WHERE e2.source_url = events.source_url AND "
                "(e2.created_at < events.created_at OR "
                "(e2.created_at = events.created_at AND e2.id < events.id)))";
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string("settle events sharing a source url: ") + e.what());
  }
  tx.sql() << "CREATE UNIQUE INDEX IF NOT EXISTS idx_events_source_url_unique ON events "
              "(source_url) WHERE source_url != ''";
}

void migrate3(Tx& tx) {
  tx.sql() << "CREATE UNIQUE INDEX IF NOT EXISTS idx_containers_unscheduled_per_day ON "
              "trip_containers (trip_id, day_number) WHERE kind = 'unscheduled'";
  tx.sql() << "CREATE UNIQUE INDEX IF NOT EXISTS idx_containers_shortlist_per_trip ON "
              "trip_containers (trip_id) WHERE kind = 'shortlist'";
}

}  // namespace wl::db::migrations
