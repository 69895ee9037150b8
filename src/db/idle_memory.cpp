/*
 * Leases the idle SQLite connections without waiting, has each free its cache memory, then returns
 * them all.
 */
#include "db/idle_memory.hpp"

#include <soci/soci.h>
#include <soci/sqlite3/soci-sqlite3.h>

#include <vector>

namespace wl::db {

std::size_t releaseIdleMemory(Database& db) {
  if (db.isPostgres()) return 0;
  // All leases are held until the end; one given back early could be leased again and counted
  // twice.
  std::vector<std::size_t> leased;
  std::size_t pos = 0;
  while (leased.size() < db.poolSize() && db.pool().try_lease(pos, 0)) leased.push_back(pos);
  for (std::size_t p : leased) {
    auto* backend = static_cast<soci::sqlite3_session_backend*>(db.pool().at(p).get_backend());
    if (backend && backend->conn_) sqlite_api::sqlite3_db_release_memory(backend->conn_);
  }
  for (std::size_t p : leased) db.pool().give_back(p);
  return leased.size();
}

}  // namespace wl::db
