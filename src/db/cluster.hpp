#pragma once
// Several server processes on one PostgreSQL database: how they find each other and which of
// them runs the background work. PostgreSQL is the only coordinator; there is no broker.
//
// - Heartbeat: each instance keeps a row in `server_instances` (id, host, version, started_at,
//   last_seen_at), refreshed every 5 s by a thread of its own and deleted on a clean stop;
//   rows not refreshed for 30 s are ignored (their process died). The count of live rows tells
//   whether the instance is alone.
// - Leader: the instance that holds a session-level advisory lock on a connection of its own
//   runs the background work. The lock goes with the connection: when the leader dies, or its
//   connection is lost, PostgreSQL releases it and the next instance to try takes it (every
//   second), so another leads within a couple of seconds. A leader that sees its connection go
//   stops leading at once (onChange(false)), before anyone else can have taken over for long.
//
// SQLite has no such thing: its instance lock refuses a second process, so there the single
// process is alone and leads.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace wl::db {

class Database;

// Creates `server_instances` and `rate_windows` (shared rate-limit windows) when missing.
// PostgreSQL only; called at start under the migration lock. Throws std::runtime_error.
void ensureClusterTables(Database& db);

// The application names of the cluster's own connections, as pg_stat_activity shows them.
inline constexpr const char* kLeaderApplicationName = "wandeloom-leader";
inline constexpr const char* kHeartbeatApplicationName = "wandeloom-heartbeat";

struct InstanceInfo {
  std::string id;  // unique per process start
  std::string host;
  std::string version;
};

// `database` below: the PostgreSQL URL (or key='value' text) the instance was started with.
class InstanceHeartbeat {
 public:
  // Writes the row before it returns (throws std::runtime_error with the cause when it
  // cannot), then refreshes it every `period` on its own thread until destroyed, when it
  // deletes the row. A failed beat is logged and retried on a new connection.
  InstanceHeartbeat(const std::string& database, InstanceInfo info,
                    std::chrono::milliseconds period = std::chrono::seconds(5));
  ~InstanceHeartbeat();
  InstanceHeartbeat(const InstanceHeartbeat&) = delete;
  InstanceHeartbeat& operator=(const InstanceHeartbeat&) = delete;

  // Live instances, this one included, as counted at the last beat (at least 1).
  int liveInstances() const { return live_.load(std::memory_order_acquire); }
  const InstanceInfo& info() const { return info_; }

 private:
  struct Impl;
  InstanceInfo info_;
  std::atomic<int> live_{1};
  std::unique_ptr<Impl> impl_;
};

class LeaderLock {
 public:
  // onChange(true) when this instance becomes the leader, onChange(false) when it stops being
  // one; always alternating, always on the lock's own thread. `retry` spaces the attempts to
  // take the lock (and the leader's checks that its connection still lives).
  using OnChange = std::function<void(bool leading)>;
  LeaderLock(std::string database, OnChange onChange,
             std::chrono::milliseconds retry = std::chrono::seconds(1));
  // Ends leadership (onChange(false) when leading), then releases the lock.
  ~LeaderLock();
  LeaderLock(const LeaderLock&) = delete;
  LeaderLock& operator=(const LeaderLock&) = delete;

  bool leading() const { return leading_.load(std::memory_order_acquire); }

 private:
  void run(std::stop_token stop);
  const std::string conninfo_;
  const OnChange onChange_;
  const std::chrono::milliseconds retry_;
  std::atomic<bool> leading_{false};
  const int wake_;     // eventfd: the destructor's stop
  std::jthread thread_;  // last: joined before the members it uses go
};

}  // namespace wl::db
