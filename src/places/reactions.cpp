/*
 * Every operation first asks visibilityError whether the caller may see the place, in a session of
 * its own, and only then touches place_interactions in a second session or a transaction.
 * Replacing and withdrawing a rating share one DELETE, keyed by user, place and type, so neither
 * removes another user's row or a reaction of another type. Exceptions from the database are
 * caught here and come back as Error values.
 */
#include "places/reactions.hpp"

#include <soci/soci.h>

#include "db/errors.hpp"
#include "places/place_scope.hpp"

namespace wl::places {

namespace {

constexpr const char* kRated = "rated";
constexpr const char* kDeleteRating = "DELETE FROM place_interactions WHERE user_id = ? AND place_id = ? AND type = ?";
// Queues ratings of one place on PostgreSQL (SQLite's write transactions are serial already).
constexpr const char* kLockPlace = "SELECT id FROM places WHERE id = ? FOR UPDATE";

// Nothing when the caller may see the place; a failed read answers 500.
std::optional<Error> visibilityError(db::Database& db, const Caller& caller, const std::string& placeId) {
  try {
    db::Session s(db);
    if (placeVisibleByID(s, caller.userId, placeId)) return std::nullopt;
  } catch (...) {
    return db::unexpected();
  }
  return notFound("place not found");
}

}  // namespace

Result<model::PlaceInteraction> ratePlace(db::Database& db, const Caller& caller, const std::string& placeId,
                                          std::optional<long long> rating) {
  if (auto e = visibilityError(db, caller, placeId)) return std::move(*e);
  if (!rating) return invalid("invalid body");
  model::PlaceInteraction row;
  row.user_id = caller.userId;
  row.place_id = placeId;
  row.type = kRated;
  row.rating = *rating;
  try {
    // Replacing the rating is one transaction, so a failed insert never loses the old one.
    db::Tx tx(db);
    // Has to run before the delete: two first ratings sent at once by one user could otherwise
    // each delete nothing and each go on to insert. The lock lasts until the transaction ends, so
    // the second waits here for the first.
    if (tx.db().isPostgres()) model::queryRows(tx, kLockPlace, {placeId}, [](const soci::row&) {});
    model::exec(tx, kDeleteRating, {row.user_id, placeId, kRated});
    model::insert(tx, row);
    tx.commit();
  } catch (...) {
    return db::failedAs("failed to save reaction");
  }
  return row;
}

Result<std::vector<model::PlaceInteraction>> placeReactions(db::Database& db, const Caller& caller,
                                                            const std::string& placeId) {
  if (auto e = visibilityError(db, caller, placeId)) return std::move(*e);
  try {
    db::Session s(db);
    // Filters by place alone, so rows of any user and any type come back, not just ratings.
    return model::select<model::PlaceInteraction>(
        s, model::Query{"place_id = ?", model::Params{placeId}, "ORDER BY created_at"});
  } catch (...) {
    return db::unexpected();
  }
}

Result<void> withdrawRating(db::Database& db, const Caller& caller, const std::string& placeId) {
  if (auto e = visibilityError(db, caller, placeId)) return std::move(*e);
  try {
    db::Session s(db);
    model::exec(s, kDeleteRating, {caller.userId, placeId, kRated});
  } catch (...) {
    return db::unexpected();
  }
  return {};
}

}  // namespace wl::places
