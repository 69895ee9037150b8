/*
 * Runs one SQL text with bound values on a borrowed connection and hands the rows to a callback,
 * calling libsqlite3 or libpq directly. The dialect picks the path, and both look up a prepared
 * statement by SQL text in the connection's cache and mark it busy while it runs. A nested run of
 * the same text, or a connection without a cache, gets a one-off statement instead. SQLite is
 * stepped row by row between callbacks, while a PostgreSQL result is complete in memory before the
 * first callback.
 */
#include "db/direct_query.hpp"

#include <libpq-fe.h>
#include <soci/postgresql/soci-postgresql.h>
#include <soci/soci.h>
#include <soci/sqlite3/soci-sqlite3.h>

#include <atomic>
#include <charconv>
#include <memory>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "db/layer_caches.hpp"

namespace wl::db {

using namespace sqlite_api;

// DirectRow's friend, which fills the private fields. The row merely borrows the handle; whoever
// runs the query frees or resets it.
struct DirectAccess {
  static DirectRow sqliteRow(sqlite3_stmt* st) {
    DirectRow r;
    r.handle_ = st;
    return r;
  }
  static DirectRow pgRow(PGresult* res, int row) {
    DirectRow r;
    r.postgres_ = true;
    r.handle_ = res;
    r.row_ = row;
    return r;
  }
};

namespace {

sqlite3_stmt* stmtOf(void* h) { return static_cast<sqlite3_stmt*>(h); }
PGresult* resultOf(void* h) { return static_cast<PGresult*>(h); }

// Empty text gives 0, which is how a PostgreSQL NULL reads as a number. The whole text must be
// consumed: "12" gives 12, but "12.5" read as an integer stops at the point and throws.
template <class T>
T parseNumber(std::string_view s) {
  T v{};
  if (s.empty()) return v;
  const char* b = s.data();
  // std::from_chars does not accept a leading plus sign.
  if (*b == '+') ++b;
  auto res = std::from_chars(b, s.data() + s.size(), v);
  if (res.ec != std::errc() || res.ptr != s.data() + s.size()) {
    throw std::runtime_error("not a number: " + std::string(s));
  }
  return v;
}

// '?' markers outside quotes → $1, $2, … (PostgreSQL); SQLite reads '?' as it is.
std::string pgMarkers(std::string_view sql) {
  // For example, a = ? AND b = '?' AND c = ? becomes a = $1 AND b = '?' AND c = $2. A doubled
  // quote inside a literal closes and reopens it, so the state stays right.
  std::string out;
  out.reserve(sql.size() + 16);
  int n = 0;
  char quote = 0;
  for (char ch : sql) {
    if (quote) {
      if (ch == quote) quote = 0;
    } else if (ch == '\'' || ch == '"') {
      quote = ch;
    } else if (ch == '?') {
      out += '$';
      out += std::to_string(++n);
      continue;
    }
    out += ch;
  }
  return out;
}

struct SqliteStatement {
  sqlite3_stmt* st = nullptr;
  bool busy = false;
  ~SqliteStatement() { sqlite3_finalize(st); }
};

struct PgStatement {
  // Empty until the server has accepted the PREPARE, and emptied again when the server no longer
  // knows the name.
  std::string name;
  bool busy = false;
};

// What one pooled connection keeps, by SQL text. Nothing is said to the server when it goes:
// a SQLite statement is finalised, a PostgreSQL one dies with its session (the cache is only
// dropped when the connection is reopened or closed).
struct DirectCache final : ConnectionCache {
  // Entries do not move when a callback's nested query adds another text, so references held by
  // the outer run stay good.
  std::unordered_map<std::string, std::unique_ptr<SqliteStatement>> sqlite;
  std::unordered_map<std::string, std::unique_ptr<PgStatement>> postgres;
};

// Creates the cache on first use and returns nullptr when the connection has no slot. The cast
// relies on `direct` holding nothing but a DirectCache.
DirectCache* cacheFor(Database& db, soci::session& sql) {
  LayerCaches* caches = layerCaches(db, sql);
  if (!caches) return nullptr;
  if (!caches->direct) caches->direct = std::make_unique<DirectCache>();
  return static_cast<DirectCache*>(caches->direct.get());
}

[[noreturn]] void sqliteFail(sqlite3* conn) { throw std::runtime_error(sqlite3_errmsg(conn)); }

sqlite3_stmt* sqlitePrepare(sqlite3* conn, std::string_view text, bool keep) {
  sqlite3_stmt* st = nullptr;
  // The length is passed because a string_view need not end in NUL. `keep` tells SQLite that the
  // statement will be long-lived.
  if (sqlite3_prepare_v3(conn, text.data(), static_cast<int>(text.size()), keep ? SQLITE_PREPARE_PERSISTENT : 0,
                         &st, nullptr) != SQLITE_OK) {
    sqlite3_finalize(st);
    sqliteFail(conn);
  }
  return st;
}

void sqliteRun(sqlite3* conn, sqlite3_stmt* st, const DirectParam* params, std::size_t count,
               void (*each)(const DirectRow&, void*), void* ctx) {
  // Reset and unbound on every way out: a kept statement left mid-way would pin its snapshot.
  struct Reset {
    sqlite3_stmt* st;
    ~Reset() {
      sqlite3_reset(st);
      sqlite3_clear_bindings(st);
    }
  } reset{st};
  for (std::size_t k = 0; k < count; ++k) {
    const DirectParam& p = params[k];
    // SQLite numbers its parameters from 1.
    const int i = static_cast<int>(k) + 1;
    int rc = SQLITE_OK;
    switch (p.kind()) {
      case DirectParam::Text:
        // SQLITE_STATIC makes no copy, so the caller's text must outlive the run; Reset drops the
        // bindings before this function returns.
        rc = sqlite3_bind_text(st, i, p.text().data(), static_cast<int>(p.text().size()), SQLITE_STATIC);
        break;
      case DirectParam::Int: rc = sqlite3_bind_int64(st, i, p.integer()); break;
      case DirectParam::Real: rc = sqlite3_bind_double(st, i, p.real()); break;
      case DirectParam::Null: rc = sqlite3_bind_null(st, i); break;
    }
    if (rc != SQLITE_OK) sqliteFail(conn);
  }
  // One row object serves the whole loop: it holds the statement, so it shows whichever row the
  // last step reached.
  const DirectRow row = DirectAccess::sqliteRow(st);
  for (;;) {
    const int rc = sqlite3_step(st);
    if (rc == SQLITE_DONE) return;
    // A failure partway through throws after earlier rows have already reached the callback.
    if (rc != SQLITE_ROW) sqliteFail(conn);
    each(row, ctx);
  }
}

void sqliteQuery(Database& db, soci::session& sql, std::string_view text,
                 const DirectParam* params, std::size_t count, void (*each)(const DirectRow&, void*),
                 void* ctx) {
  auto* conn = static_cast<soci::sqlite3_session_backend*>(sql.get_backend())->conn_;
  DirectCache* cache = cacheFor(db, sql);
  if (cache) {
    auto& kept = cache->sqlite[std::string(text)];
    if (!kept) {
      // Stored after a successful prepare, so a failed one leaves the slot empty and the next call
      // tries again.
      auto fresh = std::make_unique<SqliteStatement>();
      fresh->st = sqlitePrepare(conn, text, true);
      kept = std::move(fresh);
    }
    // Running a busy statement again would disturb the rows the outer run is still stepping
    // through.
    if (!kept->busy) {
      SqliteStatement& s = *kept;
      s.busy = true;
      // Clears the flag even when the callback throws, and after sqliteRun has reset the
      // statement.
      struct Free {
        bool& busy;
        ~Free() { busy = false; }
      } free{s.busy};
      sqliteRun(conn, s.st, params, count, each, ctx);
      return;
    }
  }
  // Not a pooled connection, or the same statement is already running further up this stack.
  SqliteStatement once;
  once.st = sqlitePrepare(conn, text, false);
  sqliteRun(conn, once.st, params, count, each, ctx);
}

struct PgResult {
  PGresult* res;
  ~PgResult() { PQclear(res); }
};

// Fails unless `res` is a good result; "prepared statement … does not exist" is told apart.
bool pgCheck(PGconn* conn, PGresult* res, bool* missing = nullptr) {
  // libpq can return no result at all, for instance when out of memory; the message then comes
  // from the connection.
  const auto status = res ? PQresultStatus(res) : PGRES_FATAL_ERROR;
  if (status == PGRES_TUPLES_OK || status == PGRES_COMMAND_OK) return true;
  const char* state = res ? PQresultErrorField(res, PG_DIAG_SQLSTATE) : nullptr;
  if (missing && state && std::string_view(state) == "26000") {
    *missing = true;
    return false;
  }
  throw std::runtime_error(res ? PQresultErrorMessage(res) : PQerrorMessage(conn));
}

void pgRows(PGresult* res, void (*each)(const DirectRow&, void*), void* ctx) {
  const int n = PQntuples(res);
  for (int i = 0; i < n; ++i) each(DirectAccess::pgRow(res, i), ctx);
}

void pgQuery(Database& db, soci::session& sql, std::string_view text,
             const DirectParam* params, std::size_t count, void (*each)(const DirectRow&, void*),
             void* ctx) {
  PGconn* conn = static_cast<soci::postgresql_session_backend*>(sql.get_backend())->conn_;
  // Text values, NUL-terminated as libpq wants them.
  std::vector<std::string> store(count);
  // `store` is sized up front and never grows, so these pointers into its strings stay valid. A
  // pointer left null is sent as SQL NULL.
  std::vector<const char*> values(count, nullptr);
  for (std::size_t k = 0; k < count; ++k) {
    const DirectParam& p = params[k];
    char buf[32];
    switch (p.kind()) {
      case DirectParam::Text: store[k] = p.text(); break;
      case DirectParam::Int: store[k] = std::to_string(p.integer()); break;
      case DirectParam::Real:  // shortest text that reads back as the same double
        store[k].assign(buf, std::to_chars(buf, buf + sizeof buf, p.real()).ptr);
        break;
      case DirectParam::Null: continue;
    }
    values[k] = store[k].c_str();
  }
  const int n = static_cast<int>(values.size());
  const std::string marked = pgMarkers(text);

  DirectCache* cache = cacheFor(db, sql);
  PgStatement* kept = nullptr;
  if (cache) {
    auto& entry = cache->postgres[std::string(text)];
    if (!entry) entry = std::make_unique<PgStatement>();
    if (!entry->busy) kept = entry.get();
  }
  if (!kept) {
    // Without parameter types the server infers them; the final 0 asks for results as text, which
    // DirectRow parses.
    PgResult r{PQexecParams(conn, marked.c_str(), n, nullptr, values.data(), nullptr, nullptr, 0)};
    pgCheck(conn, r.res);
    pgRows(r.res, each, ctx);
    return;
  }
  kept->busy = true;
  struct Free {
    bool& busy;
    ~Free() { busy = false; }
  } free{kept->busy};
  // At most two passes. If the first finds its name unknown to the server, the name is cleared and
  // the second prepares under a new one; a second miss throws. No row has been handed over before
  // the retry.
  for (int attempt = 0;; ++attempt) {
    if (kept->name.empty()) {
      // Unique in the process: a name is never taken twice on one session.
      static std::atomic<unsigned long long> next{0};
      std::string name = "wl_direct_" + std::to_string(next.fetch_add(1, std::memory_order_relaxed));
      PgResult prep{PQprepare(conn, name.c_str(), marked.c_str(), n, nullptr)};
      pgCheck(conn, prep.res);
      kept->name = std::move(name);
    }
    PgResult r{PQexecPrepared(conn, kept->name.c_str(), n, values.data(), nullptr, nullptr, 0)};
    bool missing = false;
    if (!pgCheck(conn, r.res, attempt == 0 ? &missing : nullptr)) {
      kept->name.clear();  // deallocated behind our back (DISCARD ALL): prepared again
      continue;
    }
    pgRows(r.res, each, ctx);
    return;
  }
}

}  // namespace

bool DirectRow::null(int i) const {
  if (postgres_) return PQgetisnull(resultOf(handle_), row_, i) != 0;
  return sqlite3_column_type(stmtOf(handle_), i) == SQLITE_NULL;
}

std::string_view DirectRow::text(int i) const {
  if (postgres_) {
    auto* res = resultOf(handle_);
    return {PQgetvalue(res, row_, i), static_cast<std::size_t>(PQgetlength(res, row_, i))};
  }
  auto* st = stmtOf(handle_);
  // Must come before sqlite3_column_bytes: it may convert the value to text, and the length has to
  // be that of the converted form.
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
  if (!p) return {};
  return {p, static_cast<std::size_t>(sqlite3_column_bytes(st, i))};
}

long long DirectRow::integer(int i) const {
  if (!postgres_) return sqlite3_column_int64(stmtOf(handle_), i);
  const std::string_view t = text(i);
  // PostgreSQL sends booleans as these letters in text form.
  if (t == "t") return 1;
  if (t == "f") return 0;
  return parseNumber<long long>(t);
}

double DirectRow::real(int i) const {
  if (!postgres_) return sqlite3_column_double(stmtOf(handle_), i);
  return parseNumber<double>(text(i));
}

// The dialect also decides which SOCI backend `sql` is cast to, so it must be a connection of this
// same `db`. Callbacks finish before this returns, and what they throw passes through to the
// caller.
void directQueryImpl(Database& db, soci::session& sql, std::string_view text,
                     const DirectParam* params, std::size_t count,
                     void (*each)(const DirectRow&, void*), void* ctx) {
  if (db.isPostgres()) pgQuery(db, sql, text, params, count, each, ctx);
  else sqliteQuery(db, sql, text, params, count, each, ctx);
}

}  // namespace wl::db
