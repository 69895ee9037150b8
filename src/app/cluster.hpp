#pragma once
// This process as one of several server instances on one PostgreSQL database (db/cluster.hpp
// says how they find each other and pick a leader). On SQLite the process is alone and leads
// from the start. Made by main right after the database is open; lives until the process ends.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/app.hpp"
#include "hub/updatecheck.hpp"

namespace wl::db {
class Database;
class InstanceHeartbeat;
class LeaderLock;
}  // namespace wl::db
namespace wl::http {
class Router;
class SharedWindows;
}

namespace wl::app {

// buildRouter (app.hpp) with the pairing rate limit also counted in `sharedLimits`, across
// server processes (Cluster::sharedLimits; nullptr: per process only).
void buildRouter(http::Router& router, Services& services, const webui::FileTree& webFiles,
                 std::shared_ptr<http::SharedWindows> sharedLimits);

class Cluster {
 public:
  // PostgreSQL (`databaseURL`, as DATABASE_URL gives it): writes this instance's heartbeat
  // row; throws std::runtime_error when it cannot. `db` outlives this object.
  Cluster(db::Database& db, std::string databaseURL);
  ~Cluster();  // stopLeading(), then removes the heartbeat row
  Cluster(const Cluster&) = delete;
  Cluster& operator=(const Cluster&) = delete;

  // Live instances, this one included (1 on SQLite).
  int liveInstances() const;

  // Where the pairing rate limit is counted while several instances are live.
  std::shared_ptr<http::SharedWindows> sharedLimits();

  // The update checker's options for sharing what it learns: the leader checks and stores the
  // latest version, the others report it from the database. SQLite: none (active, unshared).
  hub::updatecheck::Options updateOptions();

  // Calls onChange(true) when this instance becomes the leader and onChange(false) when it
  // stops being one. SQLite: onChange(true) at once, on the calling thread. PostgreSQL: on the
  // leader lock's thread, as the lock is won and lost. Call once.
  void lead(std::function<void(bool)> onChange);
  // Ends leadership (onChange(false) when leading) and waits for it. Idempotent.
  void stopLeading();

 private:
  db::Database& db_;
  const std::string url_;
  std::unique_ptr<db::InstanceHeartbeat> heartbeat_;  // PostgreSQL only
  std::unique_ptr<db::LeaderLock> leader_;
  std::function<void(bool)> sqliteOnChange_;
};

}  // namespace wl::app
