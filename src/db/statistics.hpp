#pragma once
// Table statistics that follow the data. The planner picks its plans from them; taken from an
// empty workspace and never again, a search of a library grown since reads thousands of rows
// through the wrong index.
//
// On SQLite each connection loads the statistics when it loads the schema and keeps them
// (with its prepared statements' plans) until the schema changes: an ANALYZE through one
// connection is not seen by the others. So every refresh here also changes the schema (a
// table made and dropped in the same transaction), which makes every pooled connection reload
// schema and statistics before its next statement and re-prepare its kept statements.
// On PostgreSQL autovacuum keeps them; only a bulk change asks for its tables at once.
//
// All functions may be called from any thread; they take a write turn (SQLite: the write
// lane; one fsync) only when there is something to refresh. Failures are logged, never thrown:
// every query answers the same without fresh statistics, only slower.
#include <initializer_list>
#include <string_view>

#include "db/database.hpp"

namespace wl::db {

// Rows ANALYZE samples per index on SQLite: estimates stay good, a refresh stays cheap.
inline constexpr int kAnalysisLimit = 1000;

// Brings every table's statistics up to date from a bounded sample.
void refreshStatistics(Database& db);

// SQLite: refreshes the statistics of the tables whose row count moved by half or more
// (grew to at least twice, or fell to at most half, by at least kStaleRows rows) since
// their statistics were taken, or that have rows but none. Returns the number of tables
// refreshed. PostgreSQL: nothing (autovacuum), returns 0.
inline constexpr long long kStaleRows = 64;
int refreshStaleStatistics(Database& db);

// After a bulk change (an import, a backfill) of `tables`: on SQLite refreshStaleStatistics,
// on PostgreSQL ANALYZE of those tables. `tables` are names from the code, never outside input.
void statisticsAfterBulkChange(Database& db, std::initializer_list<std::string_view> tables);

}  // namespace wl::db
