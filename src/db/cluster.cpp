/*
 * Keeps this process's row in server_instances fresh and competes for one PostgreSQL advisory lock
 * that decides which process leads. The heartbeat writes and counts once in its constructor, then
 * hands its connection to a thread that repeats the beat; the destructor joins that thread before
 * it uses the connection again to delete the row. The leader lock's thread alternates between two
 * states: trying for the lock every retry_, and, once it has it, watching the connection that
 * holds it. Both threads drop a failed connection and open a new one on a later round.
 */
#include "db/cluster.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <soci/soci.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stdexcept>

#include "core/log.hpp"
#include "db/database.hpp"
#include "db/pg_link.hpp"

namespace wl::db {
namespace {

// Any fixed key, distinct from the migration and trigger locks.
constexpr long long kLeaderLockKey = 0x776c6c64;  // "wlld"

// The conflict branch touches only last_seen_at, so started_at keeps the time of the first insert.
// Times come from the database's now(), so the hosts' clocks need not agree.
constexpr const char* kBeat =
    "INSERT INTO server_instances (id, host, version, started_at, last_seen_at) "
    "VALUES ($1, $2, $3, now(), now()) "
    "ON CONFLICT (id) DO UPDATE SET last_seen_at = now()";
// At the default period of 5 s, a process leaves the count after about six missed beats.
constexpr const char* kLiveCount =
    "SELECT count(*) FROM server_instances WHERE last_seen_at > now() - interval '30 seconds'";
// Rows of processes long gone, and ended rate windows, are of no use to anyone.
constexpr const char* kSweepInstances =
    "DELETE FROM server_instances WHERE last_seen_at < now() - interval '1 day'";
constexpr const char* kSweepWindows =
    "DELETE FROM rate_windows WHERE window_start < now() - interval '1 hour'";

void wakeFd(int fd) {
  const std::uint64_t one = 1;
  [[maybe_unused]] auto n = ::write(fd, &one, sizeof one);
}

// Waits for `fd` (may be -1) or the wake fd, at most `limit`. True when woken.
bool waitFor(int fd, int wake, std::chrono::milliseconds limit, bool* readable = nullptr) {
  pollfd fds[2] = {{wake, POLLIN, 0}, {fd, POLLIN, 0}};
  ::poll(fds, fd >= 0 ? 2 : 1, static_cast<int>(limit.count()));
  // A hangup or error counts as readable too, so that a closed connection is noticed at once and
  // not at the next timeout.
  if (readable) *readable = fd >= 0 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR));
  if (fds[0].revents & POLLIN) {
    // Reading sets the eventfd back to zero; otherwise every later poll would return immediately.
    std::uint64_t count = 0;
    [[maybe_unused]] auto n = ::read(wake, &count, sizeof count);
    return true;
  }
  return false;
}

}  // namespace

void ensureClusterTables(Database& db) {
  try {
    Session s(db);
    s.sql() << "CREATE TABLE IF NOT EXISTS server_instances (id text PRIMARY KEY, host text NOT NULL, "
               "version text NOT NULL, started_at timestamptz NOT NULL, last_seen_at timestamptz NOT NULL)";
    s.sql() << "CREATE TABLE IF NOT EXISTS rate_windows (key text PRIMARY KEY, "
               "window_start timestamptz NOT NULL, count integer NOT NULL)";
  } catch (const soci::soci_error& e) {
    throw std::runtime_error(e.get_error_message());
  }
}

struct InstanceHeartbeat::Impl {
  std::string conninfo;
  std::chrono::milliseconds period;
  std::unique_ptr<PgLink> link;  // the thread's, once the constructor is done
  std::mutex mu;
  std::condition_variable wake;
  bool stopping = false;  // guarded by mu
  std::thread thread;
};

InstanceHeartbeat::InstanceHeartbeat(const std::string& conninfo, InstanceInfo info,
                                     std::chrono::milliseconds period)
    : info_(std::move(info)), impl_(std::make_unique<Impl>()) {
  impl_->conninfo = conninfo;
  impl_->period = period;
  impl_->link = std::make_unique<PgLink>(conninfo, kHeartbeatApplicationName);
  auto beat = [this] {
    Impl& m = *impl_;
    // Empty after a failed beat, so the next one reconnects.
    if (!m.link) m.link = std::make_unique<PgLink>(m.conninfo, kHeartbeatApplicationName);
    m.link->query(kBeat, {info_.id, info_.host, info_.version});
    const auto live = m.link->query(kLiveCount);
    // Never below 1, as this process counts itself whatever the query says.
    live_.store(std::max(1, std::stoi(live.at(0).value_or("1"))), std::memory_order_release);
  };
  beat();
  impl_->link->query(kSweepInstances);
  impl_->thread = std::thread([this, beat] {
    Impl& m = *impl_;
    bool failing = false;
    // The first beat again soon: instances started together learn of each other at once.
    auto wait = std::min(m.period, std::chrono::milliseconds(1000));
    std::unique_lock lock(m.mu);
    while (!m.wake.wait_for(lock, wait, [&] { return m.stopping; })) {
      // With the default period the waits are 1 s, then 5 s each time.
      wait = m.period;
      // The database is queried without the lock, so the destructor can set stopping meanwhile;
      // the wait checks the flag before it sleeps, so a notification sent during a beat is not
      // lost.
      lock.unlock();
      try {
        beat();
        m.link->query(kSweepWindows);
        if (failing) log::info("cluster: heartbeat written again");
        failing = false;
      } catch (const std::exception& e) {
        // Logged once per outage, not at every failed beat.
        if (!failing) log::warn("cluster: heartbeat failed", {{"error", e.what()}});
        failing = true;
        m.link.reset();
      }
      lock.lock();
    }
  });
}

InstanceHeartbeat::~InstanceHeartbeat() {
  {
    std::lock_guard lock(impl_->mu);
    impl_->stopping = true;
  }
  impl_->wake.notify_all();
  impl_->thread.join();
  try {
    if (!impl_->link) impl_->link = std::make_unique<PgLink>(impl_->conninfo, kHeartbeatApplicationName);
    impl_->link->query("DELETE FROM server_instances WHERE id = $1", {info_.id});
  } catch (const std::exception& e) {
    log::warn("cluster: could not remove this instance's heartbeat", {{"error", e.what()}});
  }
}

LeaderLock::LeaderLock(std::string conninfo, OnChange onChange, std::chrono::milliseconds retry)
    : conninfo_(std::move(conninfo)),
      onChange_(std::move(onChange)),
      retry_(retry),
      wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (wake_ < 0) throw std::runtime_error("leader lock: eventfd failed");
  thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
}

LeaderLock::~LeaderLock() {
  thread_.request_stop();
  wakeFd(wake_);
  thread_.join();
  ::close(wake_);
}

void LeaderLock::run(std::stop_token stop) {
  std::unique_ptr<PgLink> link;
  bool complained = false;
  // The exchange makes onChange(false) run only if this instance was leading, which keeps the
  // calls alternating.
  auto stepDown = [&](const char* why, const std::string& error) {
    if (leading_.exchange(false)) {
      log::warn(why, {{"error", error}});
      onChange_(false);
    }
    link.reset();
  };
  while (!stop.stop_requested()) {
    if (!leading_.load()) {
      try {
        if (!link) link = std::make_unique<PgLink>(conninfo_, kLeaderApplicationName);
        // The try form answers at once instead of queueing, so the thread stays free to notice a
        // stop.
        const auto got = link->query("SELECT pg_try_advisory_lock($1)", {std::to_string(kLeaderLockKey)});
        complained = false;
        if (got.at(0).value_or("f") == "t") {
          // Set before the callback, so that leading() is already true while onChange(true) runs.
          leading_.store(true);
          log::info("cluster: this instance leads the background work");
          onChange_(true);
        }
      } catch (const std::exception& e) {
        if (!complained) log::warn("cluster: cannot reach the database for the leader lock", {{"error", e.what()}});
        complained = true;
        link.reset();
      }
      if (!leading_.load()) {
        waitFor(-1, wake_, retry_);
        continue;
      }
    }
    // Leading: the lock lives as long as this connection does.
    bool readable = false;
    if (waitFor(link->socket(), wake_, retry_, &readable)) continue;
    try {
      if (readable && !link->alive()) throw std::runtime_error("connection closed");
      // A silent socket proves nothing about the server, so after a quiet retry_ a small query
      // tests the connection.
      if (!readable) link->query("SELECT 1");
    } catch (const std::exception& e) {
      stepDown("cluster: lost the leader lock's connection; background work stops here", e.what());
    }
  }
  // The callback comes before the connection closes: no other instance can get the lock until
  // onChange(false) has returned.
  if (leading_.exchange(false)) onChange_(false);
  link.reset();  // closing the connection releases the lock
}

}  // namespace wl::db
