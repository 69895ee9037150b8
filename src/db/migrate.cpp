// The migration runner.
//
// Invariants it keeps:
// - a migration and its ledger row commit together, so the ledger never names work that
//   was not done and never misses work that was;
// - a failure leaves every earlier migration applied, the failed one wholly undone and the
//   later ones untouched: the next start resumes at the failed one;
// - a deferred migration writes nothing and is tried again at every start; migrations that
//   depend on it still run (dependencies fix the order only);
// - a ledger that names a migration newer than this build stops the start before anything
//   is touched.
#include "db/migrate.hpp"

#include <soci/soci.h>

#include <algorithm>
#include <exception>
#include <map>
#include <set>
#include <string>

#include "core/log.hpp"
#include "core/time.hpp"
#include "db/sql.hpp"

namespace wl::db {
namespace {

std::string recordedName(std::int64_t id) { return "*files.Migrate" + std::to_string(id); }

// True for MigrationDeferred itself or anything that nests it (std::throw_with_nested).
bool isDeferred(const std::exception& e) {
  if (dynamic_cast<const MigrationDeferred*>(&e)) return true;
  try {
    std::rethrow_if_nested(e);
  } catch (const std::exception& inner) {
    return isDeferred(inner);
  } catch (...) {
  }
  return false;
}

void ensureLedger(Database& db) {
  Session s(db);
  if (!tableExists(s, "schema_migrations")) {
    s.sql() << (db.isPostgres()
                    ? "CREATE TABLE IF NOT EXISTS schema_migrations "
                      "(id bigint PRIMARY KEY, name text, applied_at timestamptz)"
                    : "CREATE TABLE IF NOT EXISTS schema_migrations "
                      "(id integer PRIMARY KEY, name text, applied_at datetime)");
  }
  if (!columnExists(s, "schema_migrations", "name")) {
    s.sql() << "ALTER TABLE schema_migrations ADD COLUMN name text";
  }
  if (!columnExists(s, "schema_migrations", "applied_at")) {
    s.sql() << (db.isPostgres() ? "ALTER TABLE schema_migrations ADD COLUMN applied_at timestamptz"
                                : "ALTER TABLE schema_migrations ADD COLUMN applied_at datetime");
  }
}

std::set<std::int64_t> appliedIds(Database& db) {
  std::set<std::int64_t> ids;
  Session s(db);
  soci::rowset<soci::row> rows = (s.sql().prepare << "SELECT id FROM schema_migrations");
  for (const soci::row& r : rows) ids.insert(rowInt(r, 0));
  return ids;
}

void applyOne(Database& db, const Version& v) {
  Tx tx(db);
  v.Func(tx);
  long long id = v.ID;
  std::string name = recordedName(v.ID);
  std::string at = formatSqlTimestamp(now());
  tx.sql() << "INSERT INTO schema_migrations (id, name, applied_at) VALUES (:id, :name, :at)",
      soci::use(id), soci::use(name), soci::use(at);
  tx.commit();
}

}  // namespace

MigrationDeferred::MigrationDeferred()
    : std::runtime_error("migration deferred to a later boot") {}

std::vector<Version> order(const std::vector<Version>& versions) {
  std::map<std::int64_t, const Version*> byId;
  for (const Version& v : versions) {
    if (!byId.emplace(v.ID, &v).second) {
      throw std::runtime_error("two migrations share id " + std::to_string(v.ID));
    }
  }
  for (const Version& v : versions) {
    for (std::int64_t dep : v.DependsOn) {
      if (!byId.count(dep)) {
        throw std::runtime_error("migration " + std::to_string(v.ID) + " depends on " +
                                 std::to_string(dep) + ", which does not exist");
      }
    }
  }

  std::vector<Version> result;
  result.reserve(versions.size());
  std::set<std::int64_t> done;
  std::map<std::int64_t, const Version*> pending = byId;  // ascending by id
  while (!pending.empty()) {
    // Judged against `done` as it stood when the pass began.
    std::vector<const Version*> ready;
    for (const auto& [id, v] : pending) {
      bool ok = std::all_of(v->DependsOn.begin(), v->DependsOn.end(),
                            [&](std::int64_t d) { return done.count(d) > 0; });
      if (ok) ready.push_back(v);
    }
    if (ready.empty()) {
      std::string ids;
      for (const auto& [id, v] : pending) {
        if (!ids.empty()) ids += ' ';
        ids += std::to_string(id);
      }
      throw std::runtime_error("migrations depend on each other in a cycle: [" + ids + "]");
    }
    for (const Version* v : ready) {  // already ascending: `pending` is ordered by id
      result.push_back(*v);
      done.insert(v->ID);
      pending.erase(v->ID);
    }
  }
  return result;
}

void guardNewerDatabase(Database& db, const std::vector<Version>& versions) {
  long long stored = 0;
  try {
    Session s(db);
    soci::rowset<soci::row> rows =
        (s.sql().prepare << "SELECT COALESCE(MAX(id), 0) FROM schema_migrations");
    for (const soci::row& r : rows) stored = rowInt(r, 0);
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string("read migration ledger: ") + e.what());
  }
  long long known = 0;
  for (const Version& v : versions) known = std::max<long long>(known, v.ID);
  if (stored > known) {
    throw std::runtime_error(
        "this data directory was last used by a newer version of Wandeloom (its schema is at "
        "migration " +
        std::to_string(stored) + ", this build knows up to " + std::to_string(known) +
        ") \xE2\x80\x94 install the newer version again, or point DATA_DIR at a different "
        "directory");
  }
}

void Run(Database& db, const std::vector<Version>& versions) {
  try {
    ensureLedger(db);
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string("create migration ledger: ") + e.what());
  }
  guardNewerDatabase(db, versions);
  std::set<std::int64_t> applied;
  try {
    applied = appliedIds(db);
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string("read migration ledger: ") + e.what());
  }
  for (const Version& v : order(versions)) {
    if (applied.count(v.ID)) continue;
    const std::string name = recordedName(v.ID);
    try {
      applyOne(db, v);
    } catch (const std::exception& e) {
      if (isDeferred(e)) {
        log::info("migration deferred to a later boot", {{"id", v.ID}, {"name", name}});
        continue;
      }
      // Nested, so callers can still recognise the cause.
      std::throw_with_nested(std::runtime_error("migration " + std::to_string(v.ID) + " (" +
                                                name + "): " + e.what()));
    }
    log::info("migration applied", {{"id", v.ID}, {"name", name}});
  }
}

}  // namespace wl::db
