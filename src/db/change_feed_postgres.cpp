// PostgreSQL's change feed: triggers NOTIFY, one connection per process LISTENs.
//
// Design note. Notifications reach a listener asynchronously: the writer's COMMIT returns once
// the listening backend has been signalled, but our process reads them a moment later. So
// sync() does not only read what arrived; it makes one empty round trip on the listening
// connection, and the server sends pending notifications ahead of that answer. The round trip
// costs what one tiny query costs; callers running at once share one (a round trip that began
// after a caller arrived answers for it too). The background thread keeps reading while no
// request asks, so the server's notification queue never backs up behind an idle process, and
// it is the only thread that opens or closes the connection (sync() marks it broken instead):
// the thread polls the connection's socket without the lock, so the socket must not change
// under it.
//
// A counter row that the triggers update would be synchronous without a listener, but every
// write transaction would then queue on that one row until commit, and two transactions that
// touch tables in different orders would deadlock on it. A sequence does not queue, but it
// moves when the write starts, not when it is committed and visible.
#include <libpq-fe.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <soci/soci.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <vector>

#include "core/log.hpp"
#include "db/change_feed.hpp"
#include "db/database.hpp"
#include "db/sql.hpp"

namespace wl::db {
namespace {

constexpr const char* kChannel = "wl_changes";

// The payload names the kind of table; NOTIFY folds equal payloads of one transaction into one.
constexpr const char* kNotifyFunction =
    "CREATE OR REPLACE FUNCTION wl_notify_change() RETURNS trigger LANGUAGE plpgsql AS $$ "
    "BEGIN "
    "PERFORM pg_notify('wl_changes', CASE WHEN TG_TABLE_NAME IN ('users', 'device_tokens') "
    "THEN 'identity' ELSE 'data' END); "
    "RETURN NULL; "
    "END $$";

constexpr const char* kTablesWithoutTrigger =
    "SELECT c.relname FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace "
    "WHERE n.nspname = current_schema() AND c.relkind IN ('r', 'p') "
    // The instances' own bookkeeping (cluster.hpp) changes no answer: announcing its writes
    // would only empty every instance's kept answers at each heartbeat.
    "AND c.relname NOT IN ('server_instances', 'rate_windows') AND NOT EXISTS "
    "(SELECT 1 FROM pg_trigger t WHERE t.tgrelid = c.oid AND t.tgname = 'wl_notify_change')";

// Any fixed key: processes starting at once add the triggers one after another.
constexpr long long kTriggerLockKey = 0x776c6368;  // "wlch"

std::string connectionError(PGconn* conn) {
  std::string msg = conn ? PQerrorMessage(conn) : "out of memory";
  while (!msg.empty() && (msg.back() == '\n' || msg.back() == ' ')) msg.pop_back();
  return msg;
}

class PostgresChangeFeed final : public ChangeFeed {
 public:
  explicit PostgresChangeFeed(std::string conninfo)
      : conninfo_(std::move(conninfo) + " application_name='" + kChangeFeedApplicationName + "'"),
        wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (wake_ < 0) throw std::runtime_error("change feed: eventfd failed");
    // The first connection is made here, so that a server that starts keeps answers from its
    // first request on; later ones are the thread's.
    std::string error;
    conn_ = connectAndListen(error);
    if (conn_) {
      live_ = true;
    } else {
      log::warn("change feed cannot listen", {{"error", error}});
    }
    thread_ = std::thread([this, listening = conn_ != nullptr] { run(listening); });
  }

  ~PostgresChangeFeed() override {
    stop_.store(true);
    wake();
    thread_.join();
    if (conn_) PQfinish(conn_);
    ::close(wake_);
  }

  std::optional<ChangeVersions> sync() override {
    const std::uint64_t arrived = roundTrips_.load(std::memory_order_acquire);
    std::lock_guard lk(mu_);
    if (!live_) return std::nullopt;
    // Round trips run whole under mu_: one that began after this call did has ended.
    if (roundTrips_.load(std::memory_order_relaxed) != arrived) return versions_;
    roundTrips_.fetch_add(1, std::memory_order_release);
    if (!roundTripLocked()) {
      live_ = false;
      broken_ = true;
      wake();
      return std::nullopt;
    }
    return versions_;
  }

  bool live() const override {
    std::lock_guard lk(mu_);
    return live_;
  }

  ChangeVersions seen() const override {
    std::lock_guard lk(mu_);
    return versions_;
  }

 private:
  void run(bool listening) {
    std::chrono::milliseconds backoff{listening ? 0 : 250};
    bool lost = !listening;
    while (!stop_.load()) {
      if (!conn_) {
        if (backoff.count() > 0) waitForWake(backoff);
        if (stop_.load()) break;
        std::string error;
        PGconn* conn = connectAndListen(error);
        if (!conn) {
          if (!lost) log::warn("change feed cannot listen", {{"error", error}});
          lost = true;
          backoff = std::min(std::max(backoff * 2, std::chrono::milliseconds(250)),
                             std::chrono::milliseconds(5000));
          continue;
        }
        {
          std::lock_guard lk(mu_);
          conn_ = conn;
          // Whatever was committed while nobody listened is counted as a change.
          ++versions_.identity;
          ++versions_.data;
          live_ = true;
          broken_ = false;
        }
        if (lost) log::info("change feed listening again");
        lost = false;
        backoff = std::chrono::milliseconds(0);
      }
      pollfd fds[2] = {{PQsocket(conn_), POLLIN, 0}, {wake_, POLLIN, 0}};
      ::poll(fds, 2, -1);
      if (fds[1].revents & POLLIN) drainWake();
      std::lock_guard lk(mu_);
      if (broken_ || PQconsumeInput(conn_) == 0 || PQstatus(conn_) != CONNECTION_OK) {
        if (!stop_.load()) {
          log::warn("change feed lost its connection; kept answers are not replayed until it is back",
                    {{"error", connectionError(conn_)}});
          lost = true;
        }
        live_ = false;
        broken_ = false;
        PQfinish(conn_);
        conn_ = nullptr;
        continue;
      }
      countNotificationsLocked();
    }
  }

  // A connection that is listening, or nullptr with `error` set.
  PGconn* connectAndListen(std::string& error) {
    PGconn* conn = PQconnectdb(conninfo_.c_str());
    if (PQstatus(conn) == CONNECTION_OK) {
      PGresult* r = PQexec(conn, (std::string("LISTEN ") + kChannel).c_str());
      const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
      PQclear(r);
      if (ok) return conn;
    }
    error = connectionError(conn);
    PQfinish(conn);
    return nullptr;
  }

  bool roundTripLocked() {
    if (!PQsendQuery(conn_, "")) return false;
    bool ok = true;
    while (PGresult* r = PQgetResult(conn_)) {
      ok = ok && PQresultStatus(r) == PGRES_EMPTY_QUERY;
      PQclear(r);
    }
    if (!ok || PQstatus(conn_) != CONNECTION_OK) return false;
    countNotificationsLocked();
    return true;
  }

  void countNotificationsLocked() {
    while (PGnotify* n = PQnotifies(conn_)) {
      ++versions_.data;
      if (std::string_view(n->extra) != "data") ++versions_.identity;
      PQfreemem(n);
    }
  }

  void wake() {
    const std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wake_, &one, sizeof one);
  }
  void drainWake() {
    std::uint64_t count = 0;
    [[maybe_unused]] auto n = ::read(wake_, &count, sizeof count);
  }
  void waitForWake(std::chrono::milliseconds limit) {
    pollfd fd{wake_, POLLIN, 0};
    if (::poll(&fd, 1, static_cast<int>(limit.count())) > 0) drainWake();
  }

  const std::string conninfo_;
  const int wake_;  // eventfd: stop, or a connection that sync() found broken
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> roundTrips_{0};  // begun; moves under mu_
  mutable std::mutex mu_;
  // Opened and closed by the listener thread alone, which also reads it outside mu_ to poll;
  // used by anyone else under mu_.
  PGconn* conn_ = nullptr;
  bool live_ = false;        // GUARDED_BY(mu_): conn_ is listening and answered its last use
  bool broken_ = false;      // GUARDED_BY(mu_): sync() saw conn_ fail; the thread replaces it
  ChangeVersions versions_;  // GUARDED_BY(mu_)
  std::thread thread_;
};

}  // namespace

std::unique_ptr<ChangeFeed> postgresChangeFeed(const std::string& conninfo) {
  return std::make_unique<PostgresChangeFeed>(conninfo);
}

void ensureChangeTriggers(Database& db) {
  try {
    Tx tx(db);
    long long key = kTriggerLockKey;
    tx.sql() << "SELECT pg_advisory_xact_lock(:k)", soci::use(key);
    tx.sql() << kNotifyFunction;
    std::vector<std::string> tables;
    {
      soci::rowset<std::string> rows = tx.sql().prepare << kTablesWithoutTrigger;
      for (const std::string& t : rows) tables.push_back(t);
    }
    // Table names come from the catalog, quoted as identifiers.
    for (const std::string& t : tables) {
      tx.sql() << "CREATE TRIGGER wl_notify_change AFTER INSERT OR UPDATE OR DELETE OR TRUNCATE ON " +
                      quoteIdentifier(t) + " FOR EACH STATEMENT EXECUTE FUNCTION wl_notify_change()";
    }
    tx.commit();
  } catch (const soci::soci_error& e) {
    throw std::runtime_error(e.get_error_message());
  }
}

}  // namespace wl::db
