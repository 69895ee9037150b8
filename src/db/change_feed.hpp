#pragma once
// What the database says about changes committed by anyone: this process, an administrator's
// sqlite3 or psql, a restored backup, another server process on the same PostgreSQL.
//
// A feed counts changes in two versions that only grow: `identity` moves with changes to users
// or device_tokens, `data` with changes to any table. After sync() returns versions v, every
// change committed before sync() was called has moved them to v or beyond; so something read
// from the database after sync() returned v is current for as long as a later sync() returns
// v again. A version may also move when nothing changed (a rolled-back write, a reconnection,
// on SQLite an identity move for any change): that costs a reload, never a stale answer.
//
// - SQLite: `PRAGMA data_version` on a connection of the feed's own that never writes, so it
//   moves for every commit of every other connection, this process's included. The file does
//   not say which table changed: every change moves both versions.
// - PostgreSQL: statement-level triggers on every table NOTIFY a channel (ensureChangeTriggers,
//   run at start after the migrations); a background thread holds a dedicated connection that
//   LISTENs and counts the notifications, and reconnects when the connection is lost. sync()
//   makes one round trip on that connection: notifications of transactions committed before
//   it are delivered ahead of its answer, so the next request after a commit sees it.
//   While the connection is down, until it is back and listening again, sync() answers
//   nullopt; it comes back with both versions moved, as anything may have changed meanwhile.
//
// Thread-safe: any thread may call any member. Concurrent sync() calls share round trips.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace wl::db {

class Database;

struct ChangeVersions {
  std::uint64_t identity = 0;
  std::uint64_t data = 0;
};

class ChangeFeed {
 public:
  virtual ~ChangeFeed() = default;
  // The versions, counting every change committed before this call; nullopt when the feed
  // cannot tell (nothing read before may be trusted then, nor anything kept).
  virtual std::optional<ChangeVersions> sync() = 0;
  // Whether sync() can answer now (PostgreSQL: the listening connection is up).
  virtual bool live() const = 0;
  // The versions as last learned, without asking the database.
  virtual ChangeVersions seen() const = 0;
};

// Watches the SQLite file at `path` (as the pool opened it). Throws std::runtime_error with
// the cause when it cannot open it.
std::unique_ptr<ChangeFeed> sqliteChangeFeed(const std::string& path);

// Listens on PostgreSQL through a connection of its own, opened from `conninfo` (key='value'
// form) before it returns, and reopened by a background thread that the destructor stops. When
// the first connection fails it returns all the same, not live until the thread connects.
std::unique_ptr<ChangeFeed> postgresChangeFeed(const std::string& conninfo);

// PostgreSQL: creates the notifying function and its trigger on every table of the current
// schema that lacks it; concurrent starts of several processes take turns. Throws
// std::runtime_error with the cause.
void ensureChangeTriggers(Database& db);

// The application name of the feed's listening connection (how an administrator, or a test,
// finds it in pg_stat_activity).
inline constexpr const char* kChangeFeedApplicationName = "wandeloom-change-feed";

}  // namespace wl::db
