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

// Secrets are created once: a fresh random value is written only when the key has no row or
// an empty one (one conditional upsert), and the stored value is read back. A stored secret is
// never replaced, whatever fails, and racing processes end on the value the table holds.

// The session signing key: `override` (JWT_SECRET) when non-empty, never stored; else the
// stored `session_secret`, created with 64 random lower-case hex characters when missing.
// "" when no key could be obtained (random source or database failed).
std::string GetOrCreateSessionSecret(Database& db, std::string_view override);

// A server-wide secret kept under `key` (e.g. kMediaUrlSecretKey), created as above when
// missing. Throws std::runtime_error with the cause when it cannot be obtained: signing with
// a key that is not the stored one would break every link made with it.
std::string GetOrCreateSecret(Database& db, std::string_view key = kMediaUrlSecretKey);

}  // namespace wl::db
