#pragma once
// One libpq connection of its own, outside the pool, for the cluster's bookkeeping (leader
// lock, heartbeat): its statements are not watched as the pool's are, so they move no
// version and empty no kept answer. Not thread-safe: one owner thread uses it.
#include <optional>
#include <string>
#include <vector>

struct pg_conn;

namespace wl::db {

class PgLink {
 public:
  // Connects to `database` (a postgres:// URL or key='value' text) under `applicationName`,
  // in UTC. Throws std::runtime_error with the cause.
  PgLink(const std::string& database, const std::string& applicationName);
  ~PgLink();
  PgLink(const PgLink&) = delete;
  PgLink& operator=(const PgLink&) = delete;

  // Runs `sql` with text parameters ($1, $2, …) and returns the first column of each row
  // (nullopt for NULL). Throws std::runtime_error with the cause.
  std::vector<std::optional<std::string>> query(const std::string& sql,
                                                const std::vector<std::string>& params = {});
  // The socket, for waiting on it; -1 when the connection is gone.
  int socket() const;
  // Reads what the server sent; false when the connection is lost.
  bool alive();

 private:
  pg_conn* conn_;
};

}  // namespace wl::db
