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

std::string readValue(soci::session& sql, std::string_view key) {
  std::string k(key), value;
  soci::indicator ind = soci::i_null;
  sql << kSelect, soci::use(k), soci::into(value, ind);
  return (sql.got_data() && ind == soci::i_ok) ? value : std::string();
}

void upsert(soci::session& sql, std::string_view key, std::string_view value) {
  std::string k(key), v(value);
  sql << kUpsert, soci::use(k), soci::use(v);
}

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

void SaveSetting(Tx& tx, std::string_view key, std::string_view value) {
  try {
    upsert(tx.sql(), key, value);
  } catch (const soci::soci_error& e) {
    throw std::runtime_error(e.get_error_message());
  }
}

std::string GetOrCreateSessionSecret(Database& db, std::string_view override) {
  if (!override.empty()) return std::string(override);
  std::string stored = ResolveSetting(&db, kSessionSecretKey);
  if (!stored.empty()) return stored;
  auto generated = randomKeyHex();
  if (!generated) return {};
  try {
    SaveSetting(db, kSessionSecretKey, *generated);
  } catch (...) {
    return {};
  }
  return ResolveSetting(&db, kSessionSecretKey);
}

std::string GetOrCreateSecret(Database& db, std::string_view key) {
  std::string stored = ResolveSetting(&db, key);
  if (!stored.empty()) return stored;
  auto generated = randomKeyHex();
  if (!generated) return {};
  try {
    SaveSetting(db, key, *generated);
  } catch (...) {
    // Ignored: the read-back below, or the generated key, is used either way.
  }
  std::string now = ResolveSetting(&db, key);
  return now.empty() ? *generated : now;
}

}  // namespace wl::db
