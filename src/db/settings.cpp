/*
 * Reads and writes single rows of the app_settings table, either in a session of its own or inside
 * a caller's transaction. Resolving a setting prefers a non-empty override and treats a failed
 * read like an unset value, whereas saving reports failure by throwing. Secrets take a separate
 * path: a random candidate is inserted only where no value exists, and the table is then read
 * back, so callers agree on whatever was stored first.
 */
#include "db/settings.hpp"

#include <soci/soci.h>

#include <optional>

#include "core/crypto.hpp"
#include "db/sql.hpp"

namespace wl::db {
namespace {

constexpr const char* kSelect = "SELECT value FROM app_settings WHERE key = :k";
constexpr const char* kUpsert =
    "INSERT INTO app_settings (key, value) VALUES (:k, :v) "
    "ON CONFLICT (key) DO UPDATE SET value = excluded.value";

// A missing row and a NULL value both come back as an empty string. The indicator is needed
// because SOCI throws when it fetches NULL without one.
std::string readValue(soci::session& sql, std::string_view key) {
  std::string k(key), value;
  soci::indicator ind = soci::i_null;
  sql << kSelect, soci::use(k), soci::into(value, ind);
  return (sql.got_data() && ind == soci::i_ok) ? value : std::string();
}

void upsert(soci::session& sql, std::string_view key, std::string_view value) {
  // soci::use binds by reference, so the values need named strings that outlive the statement.
  std::string k(key), v(value);
  sql << kUpsert, soci::use(k), soci::use(v);
}

// 32 random bytes become 64 hex characters.
std::optional<std::string> randomKeyHex() {
  auto bytes = crypto::randomBytes(32);
  if (!bytes) return std::nullopt;
  return crypto::hexEncode(*bytes);
}

}  // namespace

std::string ResolveSetting(Database* db, std::string_view key, std::string_view override) {
  if (!override.empty()) return std::string(override);
  if (!db) return {};
  try {
    Session s(*db);
    return readValue(s.sql(), key);
  } catch (...) {
    return {};
  }
}

std::string ResolveSetting(Tx& tx, std::string_view key, std::string_view override) {
  if (!override.empty()) return std::string(override);
  // The savepoint keeps a failed read from aborting the caller's PostgreSQL transaction.
  try {
    Savepoint sp(tx);
    std::string v = readValue(tx.sql(), key);
    sp.release();
    return v;
  } catch (...) {
    return {};
  }
}

void SaveSetting(Database& db, std::string_view key, std::string_view value) {
  try {
    Session s(db);
    upsert(s.sql(), key, value);
  } catch (const soci::soci_error& e) {
    throw std::runtime_error(e.get_error_message());
  }
}

// Neither commits nor rolls back: the value becomes lasting only when the caller's transaction
// commits.
void SaveSetting(Tx& tx, std::string_view key, std::string_view value) {
  try {
    upsert(tx.sql(), key, value);
  } catch (const soci::soci_error& e) {
    throw std::runtime_error(e.get_error_message());
  }
}

namespace {

// Stores `candidate` under `key` unless a non-empty value is already there, then answers what
// the table holds. The insert can never replace a stored secret, so neither a failed read nor a racing
// process can rotate it. Throws on a database failure.
std::string insertIfMissingThenRead(Database& db, std::string_view key, std::string_view candidate) {
  try {
    Session s(db);
    std::string k(key), v(candidate);
    s.sql() << "INSERT INTO app_settings (key, value) VALUES (:k, :v) "
                "ON CONFLICT (key) DO UPDATE SET value = excluded.value WHERE app_settings.value = ''",
        soci::use(k), soci::use(v);
    // If another process stored its secret first, the insert changes nothing and this read returns
    // that secret instead of the candidate.
    return readValue(s.sql(), key);
  } catch (const soci::soci_error& e) {
    throw std::runtime_error(e.get_error_message());
  } catch (const std::exception& e) {
    throw std::runtime_error(e.what());
  }
}

}  // namespace

// Failure is reported as an empty string, which the caller must check for; GetOrCreateSecret
// throws instead.
std::string GetOrCreateSessionSecret(Database& db, std::string_view override) {
  if (!override.empty()) return std::string(override);
  auto generated = randomKeyHex();
  if (!generated) return {};
  try {
    return insertIfMissingThenRead(db, kSessionSecretKey, *generated);
  } catch (const std::exception&) {
    return {};
  }
}

std::string GetOrCreateSecret(Database& db, std::string_view key) {
  auto generated = randomKeyHex();
  if (!generated) throw std::runtime_error("random source failed");
  std::string stored = insertIfMissingThenRead(db, key, *generated);
  // readValue answers empty for a missing row too, so this keeps an empty secret from being
  // returned.
  if (stored.empty()) throw std::runtime_error(std::string(key) + " is stored empty");
  return stored;
}

}  // namespace wl::db
