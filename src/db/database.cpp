#include "db/database.hpp"

#include "core/log.hpp"
#include "core/metrics.hpp"

#include "db/write_lane.hpp"

#include <libpq-fe.h>
#include <soci/postgresql/soci-postgresql.h>
#include <soci/soci.h>
#include <soci/sqlite3/soci-sqlite3.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <stdexcept>
#include <string>

namespace wl::db {
namespace {

// Set while static objects are built, before main can open any database:
// - SQLite keeps process-wide allocation statistics behind one global mutex taken on every
//   allocation, which serialises all pooled connections under load; nothing reads them.
// - A connection is only ever used by one thread at a time (the pool lends it to one caller,
//   the write lane's connection belongs to the lane's holder), so it needs no mutex of its
//   own: in the default mode SQLite takes one in every call, three per column of every row.
[[maybe_unused]] const int kSqliteMemStatusOff =
    sqlite_api::sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
[[maybe_unused]] const int kSqliteMultiThread = sqlite_api::sqlite3_config(SQLITE_CONFIG_MULTITHREAD);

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
    // Every commit reaches the disk before it is answered (WAL's default would be the same;
    // written out so that no build default can weaken it).
    s << "PRAGMA synchronous = FULL";
    s << "PRAGMA busy_timeout = 5000";
    s << "PRAGMA foreign_keys = OFF";
  } else {
    s << "SET TIME ZONE 'UTC'";
    s << "SET client_min_messages = warning";
    // CAST(timestamp AS TEXT) follows DateStyle; ISO is what parseTimestamp reads.
    s << "SET DateStyle = 'ISO, MDY'";
  }
}

bool identChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

bool namesWord(std::string_view sql, std::string_view word) {
  for (std::size_t at = 0; at + word.size() <= sql.size(); ++at) {
    if (!std::equal(word.begin(), word.end(), sql.begin() + at, [](char a, char b) {
          return a == std::tolower(static_cast<unsigned char>(b));
        })) {
      continue;
    }
    const bool startOk = at == 0 || !identChar(sql[at - 1]);
    const bool endOk = at + word.size() == sql.size() || !identChar(sql[at + word.size()]);
    if (startOk && endOk) return true;
  }
  return false;
}

}  // namespace

// Sees every statement a pooled connection runs, before it runs.
class WriteWatch final : public soci::logger_impl {
 public:
  WriteWatch(Database& db, std::size_t connection) : db_(db), connection_(connection) {}
  void start_query(const std::string& query) override { db_.statementStarting(connection_, query); }

 private:
  logger_impl* do_clone() const override { return new WriteWatch(db_, connection_); }
  Database& db_;
  std::size_t connection_;
};

namespace detail {
bool writesIdentityTables(std::string_view sql) {
  if (!namesWord(sql, "users") && !namesWord(sql, "device_tokens")) return false;
  std::size_t b = 0;
  while (b < sql.size() && std::isspace(static_cast<unsigned char>(sql[b]))) ++b;
  std::string_view first = sql.substr(b, 6);
  const bool select = first.size() == 6 && std::equal(first.begin(), first.end(), "select", [](char a, char c) {
                        return std::tolower(static_cast<unsigned char>(a)) == c;
                      });
  // A statement that starts with SELECT only reads; any other one that names the tables
  // (INSERT … SELECT, WITH … UPDATE, DDL) counts as a write.
  return !select;
}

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
  // SQLite gets one more connection: the writer, leased below for good.
  const std::size_t connections = poolSize_ + (dialect_ == Dialect::Sqlite ? 1 : 0);
  pool_ = std::make_unique<soci::connection_pool>(connections);
  identityDirty_ = std::make_unique<std::atomic<bool>[]>(connections);
  dataDirty_ = std::make_unique<std::atomic<bool>[]>(connections);
  holdsLane_ = std::make_unique<bool[]>(connections);
  caches_ = std::make_unique<std::unique_ptr<ConnectionCache>[]>(connections);
  connections_ = connections;
  try {
    std::string cs;
    if (dialect_ == Dialect::Postgres) {
      cs = pgConninfo(connectString);
    } else {
      cs = detail::sqliteConnectString(connectString);
    }
    target_ = dialect_ == Dialect::Postgres ? cs : connectString;
    for (std::size_t i = 0; i < connections; ++i) {
      soci::session& s = pool_->at(i);
      if (dialect_ == Dialect::Postgres) {
        s.open(soci::postgresql, cs);
      } else {
        s.open(soci::sqlite3, cs);
      }
      prepareConnection(dialect_, s);
      s.set_logger(new WriteWatch(*this, i));
    }
    if (dialect_ == Dialect::Sqlite) {
      writerPos_ = pool_->lease();
      lane_ = std::make_unique<WriteLane>(pool_->at(writerPos_),
                                          [this] { connectionReturned(writerPos_); });
    }
  } catch (const soci::soci_error& e) {
    throw std::runtime_error(e.get_error_message());
  }
}

Database::~Database() = default;

namespace {
// The outermost VersionScope of this thread and what its first look at the feed answered.
struct ScopeState {
  const Database* db = nullptr;
  bool asked = false;
  std::optional<ChangeVersions> answer;
};
thread_local ScopeState tScope;
}  // namespace

VersionScope::VersionScope(Database& db) : outermost_(tScope.db == nullptr) {
  if (outermost_) tScope = ScopeState{&db, false, std::nullopt};
}

VersionScope::~VersionScope() {
  if (outermost_) tScope = ScopeState{};
}

void Database::startChangeFeed() {
  if (isPostgres()) {
    ensureChangeTriggers(*this);
    feed_ = postgresChangeFeed(target_);
  } else {
    feed_ = sqliteChangeFeed(target_);
  }
}

std::optional<ChangeVersions> Database::feedVersions() {
  if (!feed_) return std::nullopt;
  if (tScope.db != this) return feed_->sync();
  if (!tScope.asked) {
    tScope.answer = feed_->sync();
    tScope.asked = true;
  }
  return tScope.answer;
}

std::optional<ChangeVersions> Database::currentVersions() {
  const std::uint64_t identity = identityVersion();
  const std::uint64_t data = dataVersion();
  const auto outside = feedVersions();
  if (!outside) return std::nullopt;
  // Sums of counters that only grow: they move whenever either part does.
  return ChangeVersions{identity + outside->identity, data + outside->data};
}

std::string Database::ts(std::string_view column) const {
  // Both sides wrap the column in an expression: on SQLite a column declared datetime
  // would otherwise be handed back by SOCI as std::tm (losing fraction and offset).
  return "CAST(" + std::string(column) + " AS TEXT)";
}

soci::connection_pool& Database::pool() { return *pool_; }

std::unique_ptr<ConnectionCache>* Database::cacheOf(soci::session& sql) {
  for (std::size_t i = 0; i < connections_; ++i) {
    if (&pool_->at(i) == &sql) return &caches_[i];
  }
  return nullptr;
}

void Database::statementStarting(std::size_t connection, const std::string& sql) {
  if (detail::writesIdentityTables(sql)) {
    identityDirty_[connection].store(true, std::memory_order_relaxed);
    identityVersion_.fetch_add(1, std::memory_order_acq_rel);
  }
  if (!detail::mayWrite(sql)) return;
  dataDirty_[connection].store(true, std::memory_order_relaxed);
  dataVersion_.fetch_add(1, std::memory_order_acq_rel);
  if (lane_ && connection != writerPos_ && !holdsLane_[connection]) {
    holdsLane_[connection] = lane_->beginOutsideWrite();
  }
}

void Database::connectionReturned(std::size_t connection) {
  // After the write's commit: a reader that started in between read the old rows under a
  // version that this moves past.
  if (identityDirty_[connection].exchange(false, std::memory_order_acq_rel)) {
    identityVersion_.fetch_add(1, std::memory_order_acq_rel);
  }
  if (dataDirty_[connection].exchange(false, std::memory_order_acq_rel)) {
    dataVersion_.fetch_add(1, std::memory_order_acq_rel);
  }
  if (holdsLane_[connection]) {
    holdsLane_[connection] = false;
    lane_->endOutsideWrite();
  }
}

namespace {
std::size_t leaseCounted(soci::connection_pool& pool) {
  const auto asked = std::chrono::steady_clock::now();
  const std::size_t pos = pool.lease();
  metrics::dbPoolWait().observe({}, std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count());
  return pos;
}
}  // namespace

Session::Session(Database& db) : db_(db), pos_(leaseCounted(db.pool())), sql_(&db.pool().at(pos_)) {
  // A PostgreSQL connection that the server dropped is reopened once, on borrow.
  if (db_.isPostgres() && !sql_->is_connected()) {
    try {
      db_.caches_[pos_].reset();  // its prepared statements died with the old connection
      sql_->reconnect();
      prepareConnection(db_.dialect(), *sql_);
    } catch (...) {
      // Left to fail on first use, with the driver's own message.
    }
  }
}

Session::~Session() {
  db_.connectionReturned(pos_);
  db_.pool().give_back(pos_);
}

Tx::Tx(Database& db) : db_(db) {
  if (db.isPostgres()) {
    session_.emplace(db);
    sql_ = &session_->sql();
    *sql_ << "BEGIN";
  } else {
    db.lane_->begin();
    sql_ = &db.lane_->writer();
  }
}

Tx::~Tx() {
  if (done_) return;
  if (!session_) {
    db_.lane_->rollback();
    return;
  }
  try {
    *sql_ << "ROLLBACK";
  } catch (const std::exception& e) {
    log::error("transaction rollback failed", {{"error", e.what()}});
  }
}

void Tx::commit() {
  if (done_) throw std::logic_error("transaction already finished");
  done_ = true;
  if (!session_) {
    db_.lane_->commit();
    return;
  }
  // PostgreSQL answers COMMIT of a transaction that an earlier statement aborted with a
  // silent ROLLBACK; report it instead of pretending the work was kept.
  auto* backend = static_cast<soci::postgresql_session_backend*>(sql_->get_backend());
  if (backend && backend->conn_ && PQtransactionStatus(backend->conn_) == PQTRANS_INERROR) {
    try {
      *sql_ << "ROLLBACK";
    } catch (const std::exception& e) {
      log::error("transaction rollback failed", {{"error", e.what()}});
    }
    throw std::runtime_error(
        "transaction rolled back: a statement inside it failed (use db::Savepoint to "
        "tolerate a failure)");
  }
  try {
    *sql_ << "COMMIT";
  } catch (...) {
    // A failed COMMIT leaves the transaction aborted; the pooled session goes back clean.
    try {
      *sql_ << "ROLLBACK";
    } catch (const std::exception& e) {
      log::error("transaction rollback failed", {{"error", e.what()}});
    }
    throw;
  }
}

}  // namespace wl::db
