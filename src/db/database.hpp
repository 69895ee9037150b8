#pragma once
// The shared database handle: a SOCI connection pool over SQLite or PostgreSQL plus the
// dialect. Created once at start, shared by reference, never closed; safe from any thread.
//
// Use:  { db::Session s(db); s->... }              one statement or read, autocommit
//       { db::Tx tx(db); tx.sql() << ...; tx.commit(); }   multi-step write
// A Tx that is destroyed without commit() rolls back. On SQLite every Tx runs on one writer
// connection, one at a time, in its own savepoint, and consecutive ones share a commit (see
// db/write_lane.hpp); an autocommit write through a Session queues for the same writer turn.
//
// While a thread holds a Tx it must not borrow a second Session (pass the Tx down instead):
// with the pool exhausted it would wait forever, and on SQLite a write through the second
// connection waits on the Tx's own lock until the busy timeout fails it.
//
// Conventions every caller keeps (both databases speak the same SQL text this way):
// - bind values, never concatenate them; bind integers as long long, booleans as int 0/1;
// - timestamps are bound as text in formatSqlTimestamp() form and read as text through
//   `ts(column)`, then parsed with parseTimestamp();
// - "order" is always written quoted.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.hpp"
#include "db/change_feed.hpp"

namespace soci {
class session;
class connection_pool;
}  // namespace soci

namespace wl::db {

class WriteLane;

// Something a layer above keeps per pooled connection (prepared statements), dropped with
// the connection's state when it is reopened.
struct ConnectionCache {
  virtual ~ConnectionCache() = default;
};

enum class Dialect { Sqlite, Postgres };

class Database {
 public:
  // Connects a pool of `poolSize` sessions. `connectString` is a PostgreSQL URL for
  // Postgres, a file path for SQLite. Throws std::runtime_error with the cause on failure.
  Database(Dialect dialect, const std::string& connectString, std::size_t poolSize = 8);
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  Dialect dialect() const { return dialect_; }
  bool isPostgres() const { return dialect_ == Dialect::Postgres; }
  // "postgres" or "sqlite", as migrations test it.
  std::string_view name() const { return isPostgres() ? "postgres" : "sqlite"; }
  // SQL expression that reads timestamp `column` as text on either database, in a form
  // parseTimestamp() reads ("… 03:20:55.25+00" on PostgreSQL, the stored text on SQLite).
  // It carries no alias: write `ts("at") + " AS at"` to read the column by name.
  std::string ts(std::string_view column) const;

  soci::connection_pool& pool();
  // Connections in pool(), the SQLite writer included (it holds one of them for good).
  std::size_t poolSize() const { return connections_; }

  // The time stamped on rows and compared with stored times; the system clock unless the
  // application (or a test) hands in another. REQUIRES: set before other threads use the
  // database; the clock outlives it.
  const Clock& clock() const { return *clock_; }
  void setClock(const Clock& clock) { clock_ = &clock; }

  // The cache slot of pooled connection `sql`; nullptr for a session not from this pool.
  // Only the thread that holds the connection may use it.
  std::unique_ptr<ConnectionCache>* cacheOf(soci::session& sql);

  // Whether place searches narrow through the trigram index over place text (SQLite; set at
  // start, before any request; off, every search scans).
  bool placeTextIndex() const { return placeTextIndex_; }
  void setPlaceTextIndex(bool on) { placeTextIndex_ = on; }

  // Whether start-up left the refresh of the table statistics for later (refreshStatistics,
  // once the server listens). Set at start, before any request.
  bool statisticsDue() const { return statisticsDue_; }
  void setStatisticsDue(bool due) { statisticsDue_ = due; }

  // Moves when a statement that writes users or device_tokens starts on any pooled
  // connection, and again when that connection goes back to the pool (its write committed
  // or rolled back). Something read from those tables after reading version v is current
  // while identityVersion() == v.
  std::uint64_t identityVersion() const { return identityVersion_.load(std::memory_order_acquire); }
  // The same for every table: moves when any statement that may write starts, and again when
  // its connection goes back to the pool (on SQLite's writer: after the batch's COMMIT). An
  // answer rendered from rows read after reading version v is current while dataVersion() == v.
  // Writes made by another process are not seen: kept things check currentVersions().
  std::uint64_t dataVersion() const { return dataVersion_.load(std::memory_order_acquire); }

  // Starts following changes committed by anyone (change_feed.hpp); on PostgreSQL it first
  // adds the notifying triggers to every table. Called at start after the migrations, before
  // any request. Throws std::runtime_error with the cause; without a feed nothing is kept.
  void startChangeFeed();
  ChangeFeed* changeFeed() { return feed_.get(); }

  // The versions to keep something read from the database under, and to check it against
  // before it is used again: this process's own counters above plus the change feed's, so
  // they move with every write of ours as it starts and ends, and with every change
  // committed by anyone before this call. Something read after this returned v is current
  // while a later call returns v again. Nullopt when the feed cannot tell (none started, or
  // PostgreSQL's listener is down): then nothing may be replayed or kept. Costs a look at the
  // database (see change_feed.hpp) unless a VersionScope on this thread already took one.
  std::optional<ChangeVersions> currentVersions();

 private:
  friend class Session;
  friend class Tx;
  friend class WriteWatch;
  void statementStarting(std::size_t connection, const std::string& sql);
  void connectionReturned(std::size_t connection);

  std::optional<ChangeVersions> feedVersions();

  bool placeTextIndex_ = false;
  bool statisticsDue_ = false;
  std::atomic<std::uint64_t> identityVersion_{0};
  // Per pooled connection: a statement on it wrote an identity table since it was borrowed.
  std::unique_ptr<std::atomic<bool>[]> identityDirty_;
  std::atomic<std::uint64_t> dataVersion_{0};
  std::unique_ptr<std::atomic<bool>[]> dataDirty_;  // per pooled connection, as identityDirty_
  // Per pooled connection: it holds the SQLite write lane for an autocommit write.
  std::unique_ptr<bool[]> holdsLane_;
  Dialect dialect_;
  std::size_t poolSize_;
  std::unique_ptr<soci::connection_pool> pool_;
  const Clock* clock_ = &systemClock();
  // SQLite: the writer connection, leased from the pool for good, and its lane.
  std::size_t writerPos_ = 0;
  std::unique_ptr<WriteLane> lane_;
  // Per pooled connection; declared after pool_ so it goes first (statements before sessions).
  std::unique_ptr<std::unique_ptr<ConnectionCache>[]> caches_;
  std::size_t connections_ = 0;
  std::string target_;  // SQLite: the file path; PostgreSQL: the key='value' connection string
  std::unique_ptr<ChangeFeed> feed_;
};

// Within its life, the calling thread's currentVersions() on `db` asks the change feed once
// and reuses the answer (its own counters are still read each time): a request asks the
// database at most once, in whichever of its steps checks a cache first. Being answered as of
// the scope's first look is the same as the request having arrived a moment earlier. Scopes
// nest; only the outermost counts. REQUIRES: destroyed on the thread that made it.
class VersionScope {
 public:
  explicit VersionScope(Database& db);
  ~VersionScope();
  VersionScope(const VersionScope&) = delete;
  VersionScope& operator=(const VersionScope&) = delete;

 private:
  bool outermost_;
};

namespace detail {
// Whether `sql` may write users or device_tokens: anything but a plain read that names one
// of them. Errs towards yes.
bool writesIdentityTables(std::string_view sql);
}  // namespace detail

// A session borrowed from the pool for the life of this object.
class Session {
 public:
  explicit Session(Database& db);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  soci::session& sql() { return *sql_; }
  soci::session& operator*() { return *sql_; }
  soci::session* operator->() { return sql_; }
  Database& db() { return db_; }

 private:
  Database& db_;
  std::size_t pos_;
  soci::session* sql_;
};

// A write transaction on a borrowed session.
class Tx {
 public:
  explicit Tx(Database& db);
  ~Tx();  // rolls back unless committed; never throws
  Tx(const Tx&) = delete;
  Tx& operator=(const Tx&) = delete;
  soci::session& sql() { return *sql_; }
  soci::session* operator->() { return sql_; }
  Database& db() { return db_; }
  void commit();

 private:
  Database& db_;
  std::optional<Session> session_;  // PostgreSQL
  soci::session* sql_;
  bool done_ = false;
};

}  // namespace wl::db
