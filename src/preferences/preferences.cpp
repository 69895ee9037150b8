/*
 * Reads and overwrites the preferences JSON in the caller's own users row, with one statement per
 * call. A caller id that is not a UUID is turned away before a session is opened, and an id with
 * no live row gets the same 401.
 */
#include "preferences/preferences.hpp"

#include <soci/soci.h>

#include "core/crypto.hpp"
#include "db/errors.hpp"

namespace wl::preferences {

namespace {

Error unauthorized() {
  Error e = forbidden("unauthorized");
  e.status = 401;
  return e;
}

}  // namespace

Result<model::JSON> getPreferences(db::Database& db, const Caller& caller) {
  if (!crypto::isUuid(caller.userId)) return unauthorized();
  // Stays nullopt when no row matches, which is how a missing user is told apart after the query.
  std::optional<model::JSON> prefs;
  try {
    db::Session s(db);
    model::queryRows(s, "SELECT preferences FROM users WHERE id = ? AND deleted_at IS NULL", {caller.userId},
                     [&](const soci::row& r) { prefs = model::getJSON(r, 0); });
  } catch (...) {
    return db::failedAs("failed to load preferences");
  }
  if (!prefs) return unauthorized();
  return std::move(*prefs);
}

Result<void> savePreferences(db::Database& db, const Caller& caller, const model::JSON& prefs) {
  if (!crypto::isUuid(caller.userId)) return unauthorized();
  long long n = 0;
  try {
    db::Session s(db);
    n = model::exec(s, "UPDATE users SET preferences = ?, updated_at = ? WHERE id = ? AND deleted_at IS NULL",
                    {prefs, db.clock().now(), caller.userId});
  } catch (...) {
    return db::failedAs("failed to update preferences");
  }
  // No row updated means the id is unknown or the user is soft-deleted.
  if (n == 0) return unauthorized();
  return {};
}

}  // namespace wl::preferences
