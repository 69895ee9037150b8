/*
 * Keeps the push_subscriptions table, with one row per endpoint. Saving inserts or takes over a
 * row and trims the user's surplus in one transaction. Sending reads the live rows and afterwards
 * deletes or stamps single rows by the id it got from that read.
 */
#include "push/subscriptions.hpp"

#include "core/crypto.hpp"
#include "db/database.hpp"
#include "model/record.hpp"

namespace wl::push {

void saveSubscription(db::Database& db, std::string_view userId, std::string_view deviceTokenId,
                      std::string_view endpoint, std::string_view p256dh, std::string_view auth) {
  db::Tx tx(db);
  // Concurrent subscribes of one user each count the rows they see; taking turns on the user's
  // row keeps the cap exact on PostgreSQL (SQLite's writer takes turns anyway).
  if (db.isPostgres()) {
    // The selected row is ignored; only its lock matters. It lasts until the transaction ends, so
    // a second save for the same user waits here and then counts the first one's row. SQLite has
    // no FOR UPDATE, hence the branch.
    model::queryRows(tx, "SELECT id FROM users WHERE id = ? FOR UPDATE", {userId}, [](const soci::row&) {});
  }
  // On a conflict the new id and created_at are discarded: the existing row keeps its own, and so
  // keeps its place in the oldest-first order.
  model::exec(tx,
              "INSERT INTO push_subscriptions (id, user_id, device_token_id, endpoint, p256dh, auth, created_at) "
              "VALUES (?, ?, ?, ?, ?, ?, ?) "
              "ON CONFLICT (endpoint) DO UPDATE SET user_id = excluded.user_id, "
              "device_token_id = excluded.device_token_id, p256dh = excluded.p256dh, auth = excluded.auth",
              {crypto::uuidV4(), userId, deviceTokenId, endpoint, p256dh, auth, db.clock().now()});
  long long count = 0;
  model::queryRows(tx, "SELECT COUNT(*) FROM push_subscriptions WHERE user_id = ?", {userId},
                   [&](const soci::row& r) { count = model::getInt(r, 0); });
  if (count > kMaxSubscriptionsPerUser) {
    // With 21 rows and a cap of 20 the limit is 1, so the oldest other row goes. The endpoint just
    // saved is excluded because a taken-over row may carry the oldest created_at and would
    // otherwise be deleted by its own save.
    model::exec(tx,
                "DELETE FROM push_subscriptions WHERE id IN (SELECT id FROM push_subscriptions "
                "WHERE user_id = ? AND endpoint <> ? ORDER BY created_at, id LIMIT ?)",
                {userId, endpoint, count - kMaxSubscriptionsPerUser});
  }
  tx.commit();
}

void removeSubscription(db::Database& db, std::string_view userId, std::string_view endpoint) {
  // An id that is not a UUID ends here without a query, with the same outcome as a user who has no
  // such row.
  if (!crypto::isUuid(userId)) return;
  db::Session s(db);
  model::exec(s, "DELETE FROM push_subscriptions WHERE endpoint = ? AND user_id = ?", {endpoint, userId});
}

std::vector<StoredSubscription> liveSubscriptions(db::Database& db, std::string_view userId) {
  std::vector<StoredSubscription> out;
  if (!crypto::isUuid(userId)) return out;
  db::Session s(db);
  // The left join keeps subscriptions that have no matching device token row: their revoked_at is
  // NULL as well, so they count as live.
  model::queryRows(s,
                   "SELECT ps.id, ps.endpoint, ps.p256dh, ps.auth FROM push_subscriptions ps "
                   "LEFT JOIN device_tokens dt ON dt.id = ps.device_token_id "
                   "WHERE ps.user_id = ? AND dt.revoked_at IS NULL ORDER BY ps.created_at, ps.id",
                   {userId}, [&](const soci::row& r) {
                     out.push_back({model::getText(r, 0), model::getText(r, 1), model::getText(r, 2),
                                    model::getText(r, 3)});
                   });
  return out;
}

void deleteSubscription(db::Database& db, std::string_view id) {
  db::Session s(db);
  model::exec(s, "DELETE FROM push_subscriptions WHERE id = ?", {id});
}

void markSubscriptionUsed(db::Database& db, std::string_view id, Time at) {
  db::Session s(db);
  model::exec(s, "UPDATE push_subscriptions SET last_used_at = ? WHERE id = ?", {at, id});
}

}  // namespace wl::push
