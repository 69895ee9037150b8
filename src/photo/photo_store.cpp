/*
 * Builds and runs the SQL behind photo visibility, lookup, paging and changes. scope yields a
 * condition that other queries are combined with, and its placeholders are positional, so text and
 * parameters must be extended in the same order. The functions open no transaction themselves;
 * where several statements belong together, the caller supplies one.
 */
#include "photo/photo_store.hpp"

#include <soci/soci.h>

#include <limits>

#include "core/crypto.hpp"
#include "geo/geo.hpp"

namespace wl::photo::store {

// The outer parentheses matter: callers append " AND …", which would otherwise bind only to the
// last OR branch. The user id is passed three times, once for each placeholder. Without a user the
// condition matches no row.
model::Query scope(const std::string& userId) {
  if (userId.empty()) return {"1 = 0", {}};
  return {"(COALESCE((SELECT group_id FROM trips WHERE id = photos.trip_id),"
          " (SELECT group_id FROM albums WHERE id = photos.album_id))"
          " IN (SELECT group_id FROM group_members WHERE user_id = ?)"
          " OR photos.trip_id IN (SELECT trip_id FROM trip_members WHERE user_id = ?)"
          " OR (photos.trip_id IS NULL AND photos.album_id IS NULL AND photos.user_id = ?))",
          {userId, userId, userId}};
}

std::optional<model::Photo> find(model::Conn c, const std::string& userId, const std::string& id,
                                 bool unscoped) {
  // An id that is not a UUID cannot name a photo, so it is answered without a query.
  if (!crypto::isUuid(id)) return std::nullopt;
  model::Query q = unscoped ? model::Query{} : scope(userId);
  // "id = ?" is put in front of the scope, so its parameter has to go to the front as well.
  q.where = "id = ?" + (q.where.empty() ? std::string() : " AND " + q.where);
  q.params.insert(q.params.begin(), id);
  return model::selectOne<model::Photo>(c, std::move(q));
}

std::optional<std::string> groupOf(model::Conn c, const std::optional<std::string>& tripId,
                                   const std::optional<std::string>& albumId) {
  // An absent id is bound as NULL, which equals no row's id, so COALESCE moves on to the album.
  auto idOrNull = [](const std::optional<std::string>& id) {
    return id ? model::Value(*id) : model::Value(nullptr);
  };
  std::optional<std::string> group;
  model::queryRows(c,
                   "SELECT COALESCE((SELECT group_id FROM trips WHERE id = ?),"
                   " (SELECT group_id FROM albums WHERE id = ?))",
                   {idOrNull(tripId), idOrNull(albumId)},
                   [&](const soci::row& r) { group = model::getOptText(r, 0); });
  return group;
}

Page page(model::Conn c, model::Query q, long long page, long long limit) {
  Page out;
  // Counted before the tail is set, so the total ignores LIMIT and OFFSET. Their two parameters
  // are then appended in the order the tail names them.
  out.total = model::count<model::Photo>(c, q);
  q.tail = "ORDER BY COALESCE(taken_at, created_at) DESC LIMIT ? OFFSET ?";
  q.params.emplace_back(limit);
  q.params.emplace_back(model::pageOffset(page, limit));
  out.rows = model::select<model::Photo>(c, q);
  return out;
}

std::optional<std::string> nearestStop(model::Conn c, const std::string& tripId, double lat, double lng,
                                       double radiusMeters) {
  std::optional<std::string> best;
  // Starting at infinity lets the first stop win and leaves nothing within a finite radius when
  // the trip has no usable stops. Equal distances keep the earlier row, and a stop exactly at the
  // radius counts.
  double bestDistance = std::numeric_limits<double>::infinity();
  model::queryRows(c,
                   "SELECT p.id, p.lat, p.lng FROM trip_stops ts JOIN places p ON p.id = ts.place_id"
                   " WHERE ts.trip_id = ? AND NOT (p.lat = 0 AND p.lng = 0)",
                   {tripId}, [&](const soci::row& r) {
                     const double d = geo::HaversineMeters(lat, lng, model::getReal(r, 1), model::getReal(r, 2));
                     if (d < bestDistance) {
                       bestDistance = d;
                       best = model::getText(r, 0);
                     }
                   });
  if (bestDistance <= radiusMeters) return best;
  return std::nullopt;
}

long long setPlace(model::Conn c, const std::string& id, const std::optional<std::string>& placeId) {
  return model::exec(c, "UPDATE photos SET place_id = ? WHERE id = ?",
                     {placeId ? model::Value(*placeId) : model::Value(nullptr), id});
}

long long setPosition(model::Conn c, const std::string& id, double lat, double lng) {
  return model::exec(c, "UPDATE photos SET lat = ?, lng = ? WHERE id = ?", {lat, lng, id});
}

void erase(model::Conn c, const std::string& id) {
  // Covers are cleared before the row goes, so no album refers to a deleted photo.
  model::exec(c, "UPDATE albums SET cover_photo_id = NULL WHERE cover_photo_id = ?", {id});
  model::deleteByID<model::Photo>(c, id);
}

}  // namespace wl::photo::store
