/*
 * Gives the data migrations their savepoints, error texts and small queries. The two savepoint
 * runners differ in how a failure reaches the caller: one hands back the error text, the other
 * issues the savepoint statements itself and lets the exception go on. The server id lookup builds
 * on the first, so a failed query there ends as an empty string.
 */
#include "db/migrations/data_support.hpp"

#include <atomic>
#include <soci/soci.h>

#include "core/time.hpp"
#include "db/sql.hpp"

namespace wl::db::migrations::support {

std::runtime_error wrap(std::string_view prefix, const std::exception& cause) {
  return std::runtime_error(std::string(prefix) + ": " + cause.what());
}

namespace {

// The counter is shared by the whole process, so nested savepoints never carry the same name.
std::string nextSavepointName() {
  static std::atomic<unsigned long long> counter{0};
  return "wl_data_sp_" + std::to_string(++counter);
}

}  // namespace

std::optional<std::string> trySavepoint(Tx& tx, const std::function<void()>& fn) {
  try {
    Savepoint sp(tx);
    fn();
    sp.release();
    return std::nullopt;
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
}

void inSavepoint(Tx& tx, const std::function<void()>& fn) {
  const std::string name = nextSavepointName();
  tx.sql() << "SAVEPOINT " + name;
  try {
    fn();
  } catch (...) {
    // ROLLBACK TO leaves the savepoint in place, so it is released as well. Errors during this
    // cleanup are dropped so that the caller sees the original failure.
    try {
      tx.sql() << "ROLLBACK TO SAVEPOINT " + name;
      tx.sql() << "RELEASE SAVEPOINT " + name;
    } catch (...) {
    }
    throw;
  }
  tx.sql() << "RELEASE SAVEPOINT " + name;
}

long long execCount(Tx& tx, const std::string& sql) {
  soci::statement st = (tx.sql().prepare << sql);
  st.execute(true);
  return st.get_affected_rows();
}

std::string localServerId(Tx& tx) {
  std::string id;
  soci::indicator ind = soci::i_null;
  bool found = false;
  auto err = trySavepoint(tx, [&] {
    tx.sql() << "SELECT server_id FROM server_identities LIMIT 1", soci::into(id, ind);
    found = tx.sql().got_data();
  });
  if (err || !found || ind != soci::i_ok) return "";
  return id;
}

std::string nowText() { return formatSqlTimestamp(now()); }

}  // namespace wl::db::migrations::support
