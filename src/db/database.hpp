#pragma once
// The shared database handle: a SOCI connection pool over SQLite or PostgreSQL plus the
// dialect. Created once at start, shared by reference, never closed; safe from any thread.
//
// Use:  { db::Session s(db); s->... }              one statement or read, autocommit
//       { db::Tx tx(db); tx.sql() << ...; tx.commit(); }   multi-step write
// A Tx that is destroyed without commit() rolls back. On SQLite a Tx begins with
// BEGIN IMMEDIATE so that concurrent writers wait on the busy timeout instead of failing.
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
#include <memory>
#include <string>
#include <string_view>

#include "core/clock.hpp"

namespace soci {
class session;
class connection_pool;
}  // namespace soci

namespace wl::db {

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
  std::size_t poolSize() const { return poolSize_; }

  // The time stamped on rows and compared with stored times; the system clock unless the
  // application (or a test) hands in another. REQUIRES: set before other threads use the
  // database; the clock outlives it.
  const Clock& clock() const { return *clock_; }
  void setClock(const Clock& clock) { clock_ = &clock; }

 private:
  Dialect dialect_;
  std::size_t poolSize_;
  std::unique_ptr<soci::connection_pool> pool_;
  const Clock* clock_ = &systemClock();
};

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
  soci::session& sql() { return session_.sql(); }
  soci::session* operator->() { return &session_.sql(); }
  Database& db() { return session_.db(); }
  void commit();

 private:
  Session session_;
  bool done_ = false;
};

}  // namespace wl::db
