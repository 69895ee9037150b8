#pragma once
// The key/value settings table `app_settings`. Each operation is one statement, safe from
// any thread; an override (an environment value) always wins over the stored value.
#include <string>
#include <string_view>

#include "db/database.hpp"

namespace wl::db {

inline constexpr std::string_view kSessionSecretKey = "session_secret";
inline constexpr std::string_view kMediaUrlSecretKey = "media_url_secret";

// `override` when non-empty (the database is not touched); else the stored value; else "".
// Never throws: a missing row, a null `db` or a query error all give "".
std::string ResolveSetting(Database* db, std::string_view key, std::string_view override = {});
std::string ResolveSetting(Tx& tx, std::string_view key, std::string_view override = {});

// Inserts or replaces the value of `key` in one upsert. Saving "" clears a setting.
// Throws std::runtime_error with the database's error.
void SaveSetting(Database& db, std::string_view key, std::string_view value);
void SaveSetting(Tx& tx, std::string_view key, std::string_view value);

// The session signing key: `override` (JWT_SECRET) when non-empty, never stored; else the
// stored `session_secret`; else 64 random lower-case hex characters saved and read back.
// "" when no key could be obtained (random source or save failed).
std::string GetOrCreateSessionSecret(Database& db, std::string_view override);

// A server-wide secret kept under `key` (e.g. kMediaUrlSecretKey): the stored value when
// non-empty; else 64 random lower-case hex characters, saved (a save error is ignored) and
// read back, so racing processes end on the value the table holds. "" only when the random
// source fails.
std::string GetOrCreateSecret(Database& db, std::string_view key = kMediaUrlSecretKey);

}  // namespace wl::db
