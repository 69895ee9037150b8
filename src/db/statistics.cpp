/*
 * Decides when the planner's table statistics are out of date and runs ANALYZE to renew them. On
 * SQLite, current row counts are compared with those recorded in sqlite_stat1, and the tables that
 * drifted too far are analysed in one write transaction. On PostgreSQL, ANALYZE is sent straight
 * through a session. The public functions catch standard exceptions and log them, so the helpers
 * are free to throw.
 */
#include "db/statistics.hpp"

#include <soci/soci.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "core/log.hpp"
#include "db/sql.hpp"

namespace wl::db {
namespace {

// ANALYZE of `tables` (all of them when empty) and the schema change that makes every
// connection load the new statistics, in one write.
void analyzeSqlite(Database& db, const std::vector<std::string>& tables) {
  Tx tx(db);
  // Has to come before ANALYZE on the same connection, as the limit is a setting of the
  // connection.
  tx.sql() << "PRAGMA analysis_limit = " + std::to_string(kAnalysisLimit);
  if (tables.empty()) tx.sql() << "ANALYZE";
  for (const auto& t : tables) tx.sql() << "ANALYZE " + quoteIdentifier(t);
  tx.sql() << "CREATE TABLE wl_statistics_reload (x)";
  tx.sql() << "DROP TABLE wl_statistics_reload";
  tx.commit();
}

// Both tests must hold. From 100 to 164 rows the move is 64 but not a doubling, so not stale; from
// 40 to 100 it is more than double but only 60 rows; from 200 to 100 is stale. Without an
// estimate, 64 rows are enough.
bool stale(long long rows, std::optional<long long> estimate) {
  if (!estimate) return rows >= kStaleRows;
  const long long moved = rows > *estimate ? rows - *estimate : *estimate - rows;
  return moved >= kStaleRows && (rows >= 2 * *estimate || 2 * rows <= *estimate);
}

// Tables with an index (only they have plans to choose), and whose statistics are stale.
std::vector<std::string> staleSqliteTables(Database& db) {
  Session s(db);
  std::vector<std::string> tables;
  {
    soci::rowset<soci::row> rs = s->prepare << "SELECT DISTINCT tbl_name FROM sqlite_schema "
                                               "WHERE type = 'index' AND tbl_name NOT LIKE 'sqlite_%' ORDER BY 1";
    for (const auto& r : rs) tables.push_back(r.get<std::string>(0));
  }
  std::map<std::string, long long> estimates;
  int hasStat = 0;
  // SQLite creates sqlite_stat1 with the first ANALYZE; selecting from it before then would fail.
  s.sql() << "SELECT COUNT(*) FROM sqlite_schema WHERE name = 'sqlite_stat1'", soci::into(hasStat);
  if (hasStat) {
    // The first number of an index's row is the table's row count when it was sampled.
    soci::rowset<soci::row> rs = s->prepare << "SELECT tbl, stat FROM sqlite_stat1";
    for (const auto& r : rs) {
      // atoll stops at the first space, so "1200 30 1" gives 1200.
      const long long n = std::atoll(r.get<std::string>(1).c_str());
      auto& e = estimates[r.get<std::string>(0)];
      // A table has a row per index, and a partial index counts only the rows it covers, so the
      // largest number is the best estimate.
      e = std::max(e, n);
    }
  }
  std::vector<std::string> out;
  for (const auto& t : tables) {
    long long rows = 0;
    s.sql() << "SELECT COUNT(*) FROM " + quoteIdentifier(t), soci::into(rows);
    auto it = estimates.find(t);
    // No entry is passed as nullopt, not as 0, so that stale() applies its rule for tables never
    // analysed.
    if (stale(rows, it == estimates.end() ? std::nullopt : std::optional<long long>(it->second))) out.push_back(t);
  }
  return out;
}

}  // namespace

void refreshStatistics(Database& db) {
  try {
    if (db.isPostgres()) {
      Session s(db);
      s.sql() << "ANALYZE";
    } else {
      analyzeSqlite(db, {});
    }
  } catch (const std::exception& e) {
    log::warn("table statistics not refreshed", {{"error", e.what()}});
  }
}

int refreshStaleStatistics(Database& db) {
  if (db.isPostgres()) return 0;
  try {
    // The reading session is closed when this returns, before analyzeSqlite opens its write
    // transaction.
    const auto tables = staleSqliteTables(db);
    if (tables.empty()) return 0;
    analyzeSqlite(db, tables);
    log::info("table statistics refreshed", {{"tables", static_cast<long long>(tables.size())}});
    return static_cast<int>(tables.size());
  } catch (const std::exception& e) {
    log::warn("table statistics not refreshed", {{"error", e.what()}});
    return 0;
  }
}

void statisticsAfterBulkChange(Database& db, std::initializer_list<std::string_view> tables) {
  if (!db.isPostgres()) {
    // `tables` is not used here: all indexed tables are checked, and only the stale ones are
    // analysed.
    refreshStaleStatistics(db);
    return;
  }
  try {
    Session s(db);
    for (auto t : tables) s.sql() << "ANALYZE " + quoteIdentifier(t);
  } catch (const std::exception& e) {
    log::warn("table statistics not refreshed", {{"error", e.what()}});
  }
}

}  // namespace wl::db
