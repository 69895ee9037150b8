// Migrations 5–8: backfills that never fail. Each statement whose error is ignored runs in a
// savepoint, so that on PostgreSQL one failure does not abort the migration's transaction.
#include <soci/soci.h>

#include <string>
#include <utility>
#include <vector>

#include "core/crypto.hpp"
#include "core/log.hpp"
#include "db/migrations/data_support.hpp"
#include "db/migrations/migrations.hpp"
#include "db/placeholder_email.hpp"

namespace wl::db::migrations {

// Display names from e-mail addresses; placeholder users keep their empty names.
void migrate5(Tx& tx) {
  std::vector<std::pair<std::string, std::string>> candidates;  // id, email
  auto err = support::trySavepoint(tx, [&] {
    const std::string empty;
    const std::string pendingPattern = "%@" + std::string(db::kPendingMemberEmailDomain);
    const std::string sharedPattern = "%@" + std::string(db::kShareRecipientEmailDomain);
    soci::rowset<soci::row> rs =
        (tx.sql().prepare << "SELECT id, email FROM users "
                             "WHERE name = :p1 AND email NOT LIKE :p2 AND email NOT LIKE :p3",
         soci::use(empty), soci::use(pendingPattern), soci::use(sharedPattern));
    for (const auto& row : rs) {
      candidates.emplace_back(row.get<std::string>(0), row.get<std::string>(1));
    }
  });
  if (err) {
    log::error("user name backfill migration: failed to query candidates", {{"error", err->c_str()}});
    return;
  }
  for (const auto& [id, email] : candidates) {
    const auto at = email.find('@');
    if (at == std::string::npos || at == 0) continue;
    const std::string name = email.substr(0, at);
    const std::string& userId = id;  // clang 14 (the fuzz build) cannot capture a structured binding
    auto updateErr = support::trySavepoint(tx, [&] {
      tx.sql() << "UPDATE users SET name = :p1 WHERE id = :p2", soci::use(name), soci::use(userId);
    });
    if (updateErr) {
      log::error("user name backfill migration: failed to update user",
                 {{"user_id", id.c_str()}, {"error", updateErr->c_str()}});
    }
  }
}

// Device kinds: rows of the older layout without a kind are a person's devices.
void migrate6(Tx& tx) {
  support::trySavepoint(tx, [&] {
    tx.sql() << "UPDATE devices SET kind = 'user' WHERE kind = '' OR kind IS NULL";
  });
}

// Trip identity: trips from before global identifiers get one, stamped with this server.
// The update leaves updated_at alone: the trip's content did not change.
void migrate7(Tx& tx) {
  std::vector<std::string> ids;
  auto err = support::trySavepoint(tx, [&] {
    soci::rowset<std::string> rs =
        (tx.sql().prepare << "SELECT id FROM trips WHERE uid = '' OR uid IS NULL");
    for (const auto& id : rs) ids.push_back(id);
  });
  if (err || ids.empty()) return;

  const std::string origin = support::localServerId(tx);
  for (const auto& id : ids) {
    const std::string uid = crypto::uuidV4();
    support::trySavepoint(tx, [&] {
      tx.sql() << "UPDATE trips SET uid = :p1, origin_server_id = :p2 WHERE id = :p3", soci::use(uid),
          soci::use(origin), soci::use(id);
    });
  }
  log::info("backfilled trip identity", {{"count", static_cast<std::int64_t>(ids.size())}});
}

// Photo uploader: a photo without one was uploaded by its trip's creator.
void migrate8(Tx& tx) {
  long long changed = 0;
  auto err = support::trySavepoint(tx, [&] {
    changed = support::execCount(
        tx,
        "UPDATE photos SET user_id = (SELECT trips.user_id FROM trips WHERE trips.id = photos.trip_id) "
        "WHERE user_id IS NULL AND trip_id IS NOT NULL AND EXISTS "
        "(SELECT 1 FROM trips WHERE trips.id = photos.trip_id AND trips.user_id IS NOT NULL)");
  });
  if (!err && changed > 0) {
    log::info("backfilled photo uploader", {{"count", static_cast<std::int64_t>(changed)}});
  }
}

}  // namespace wl::db::migrations
