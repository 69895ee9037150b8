#include "db/database.hpp"

#include <libpq-fe.h>
#include <soci/postgresql/soci-postgresql.h>
#include <soci/soci.h>
#include <soci/sqlite3/soci-sqlite3.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace wl::db {
namespace {

// SQLite keeps process-wide allocation statistics behind one global mutex taken on every
// allocation, which serialises all pooled connections under load; nothing reads them. Set
// while static objects are built, before main can open any database.
[[maybe_unused]] const int kSqliteMemStatusOff =
    sqlite_api::sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);

// conninfo values are single-quoted; backslash and quote are escaped (libpq's own rules).
std::string quoteConninfoValue(const char* v) {
  std::string out = "'";
  for (const char* p = v; *p; ++p) {
    if (*p == '\\' || *p == '\'') out += '\\';
    out += *p;
  }
  out += '\'';
  return out;
}

// SOCI's PostgreSQL backend reads its own options out of the connect string and mangles
// a postgres:// URI on the way, so the URI is turned into key='value' form with libpq's
// own parser first.
std::string pgConninfo(const std::string& url) {
  char* err = nullptr;
  PQconninfoOption* opts = PQconninfoParse(url.c_str(), &err);
  if (!opts) {
    std::string msg = err ? err : "invalid connection string";
    if (err) PQfreemem(err);
    while (!msg.empty() && (msg.back() == '\n' || msg.back() == ' ')) msg.pop_back();
    throw std::runtime_error(msg);
  }
  std::string out;
  for (PQconninfoOption* o = opts; o->keyword; ++o) {
    if (!o->val) continue;
    if (!out.empty()) out += ' ';
    out += o->keyword;
    out += '=';
    out += quoteConninfoValue(o->val);
  }
  PQconninfoFree(opts);
  return out;
}

void prepareConnection(Dialect dialect, soci::session& s) {
  if (dialect == Dialect::Sqlite) {
    s << "PRAGMA journal_mode = WAL";
    s << "PRAGMA busy_timeout = 5000";
    s << "PRAGMA foreign_keys = OFF";
  } else {
    s << "SET TIME ZONE 'UTC'";
    s << "SET client_min_messages = warning";
    // CAST(timestamp AS TEXT) follows DateStyle; ISO is what parseTimestamp reads.
    s << "SET DateStyle = 'ISO, MDY'";
  }
}

}  // namespace

namespace detail {
// SOCI's SQLite backend reads key=value options when the text holds a '='; such a path is
// passed quoted as db="…".
std::string sqliteConnectString(const std::string& path) {
  if (path.find('"') != std::string::npos)
    throw std::runtime_error("sqlite database path must not contain a double quote");
  if (path.find('=') == std::string::npos) return path;
  return "db=\"" + path + "\"";
}
}  // namespace detail

Database::Database(Dialect dialect, const std::string& connectString, std::size_t poolSize)
    : dialect_(dialect), poolSize_(poolSize == 0 ? 1 : poolSize) {
  pool_ = std::make_unique<soci::connection_pool>(poolSize_);
  try {
    std::string cs;
    if (dialect_ == Dialect::Postgres) {
      cs = pgConninfo(connectString);
    } else {
      cs = detail::sqliteConnectString(connectString);
    }
    for (std::size_t i = 0; i < poolSize_; ++i) {
      soci::session& s = pool_->at(i);
      if (dialect_ == Dialect::Postgres) {
        s.open(soci::postgresql, cs);
      } else {
        s.open(soci::sqlite3, cs);
      }
      prepareConnection(dialect_, s);
    }
  } catch (const soci::soci_error& e) {
    throw std::runtime_error(e.get_error_message());
  }
}

Database::~Database() = default;

std::string Database::ts(std::string_view column) const {
  // Both sides wrap the column in an expression: on SQLite a column declared datetime
  // would otherwise be handed back by SOCI as std::tm (losing fraction and offset).
  return "CAST(" + std::string(column) + " AS TEXT)";
}

soci::connection_pool& Database::pool() { return *pool_; }

Session::Session(Database& db) : db_(db), pos_(db.pool().lease()), sql_(&db.pool().at(pos_)) {
  // A PostgreSQL connection that the server dropped is reopened once, on borrow.
  if (db_.isPostgres() && !sql_->is_connected()) {
    try {
      sql_->reconnect();
      prepareConnection(db_.dialect(), *sql_);
    } catch (...) {
      // Left to fail on first use, with the driver's own message.
    }
  }
}

Session::~Session() { db_.pool().give_back(pos_); }

Tx::Tx(Database& db) : session_(db) {
  session_.sql() << (db.isPostgres() ? "BEGIN" : "BEGIN IMMEDIATE");
}

Tx::~Tx() {
  if (done_) return;
  try {
    session_.sql() << "ROLLBACK";
  } catch (...) {
  }
}

void Tx::commit() {
  if (done_) throw std::logic_error("transaction already finished");
  done_ = true;
  // PostgreSQL answers COMMIT of a transaction that an earlier statement aborted with a
  // silent ROLLBACK; report it instead of pretending the work was kept.
  if (session_.db().isPostgres()) {
    auto* backend = static_cast<soci::postgresql_session_backend*>(session_.sql().get_backend());
    if (backend && backend->conn_ && PQtransactionStatus(backend->conn_) == PQTRANS_INERROR) {
      try {
        session_.sql() << "ROLLBACK";
      } catch (...) {
      }
      throw std::runtime_error(
          "transaction rolled back: a statement inside it failed (use db::Savepoint to "
          "tolerate a failure)");
    }
  }
  try {
    session_.sql() << "COMMIT";
  } catch (...) {
    // A failed COMMIT leaves PostgreSQL's transaction aborted and SQLite's possibly open;
    // make sure the pooled session goes back clean.
    try {
      session_.sql() << "ROLLBACK";
    } catch (...) {
    }
    throw;
  }
}

}  // namespace wl::db
