/*
 * Carries out photo operations for a caller and reports failures as Error values. Operations on a
 * single photo first look it up through findPhoto, normally within the caller's scope, and only
 * then touch the database or storage. Listings build a query and hand it to photoPage. Serving a
 * file takes two steps: findMedia picks the storage key and openMedia opens it.
 */
#include "photo/photos.hpp"

#include "core/crypto.hpp"
#include "core/log.hpp"
#include "db/database.hpp"
#include "db/errors.hpp"
#include "photo/access.hpp"
#include "places/place_scope.hpp"

namespace wl::photo {

namespace {

Error photoNotFound() { return notFound(std::string(kPhotoNotFound)); }
// Uses the exception currently being handled, so it may only be called from inside a catch block.
Error unexpected() { return db::failureFrom(std::current_exception(), "internal server error"); }

// Whether the photo may link to the place: see relinkPhoto.
bool mayLink(model::Conn c, const Caller& who, const model::Photo& photo, const std::string& placeId) {
  // A photo that belongs to a group is judged by that group, not by what the caller can see; only
  // a photo without one falls back to the caller's own visibility.
  const auto group = store::groupOf(c, photo.trip_id, photo.album_id);
  if (group) return places::placeInGroup(c, placeId, *group);
  return places::placeVisibleByID(c, who.userId, placeId);
}

// The original's file name: a video's as uploaded (its key after the UUID and '-'), a photo's
// id; without its extension, which follows the type served.
std::string originalStem(const model::Photo& p, bool video) {
  if (!video) return p.id;
  std::string_view name = p.r2_key;
  if (const auto slash = name.rfind('/'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
  // A UUID is 36 characters, so 37 with its '-'. For "videos/<trip>/<uuid>-clip.final.mp4" this
  // leaves "clip.final.mp4", and the step below "clip.final". A name that starts with its only
  // dot, such as ".mp4", is kept whole.
  if (name.size() > 37 && crypto::isUuid(name.substr(0, 36)) && name[36] == '-') name.remove_prefix(37);
  if (const auto dot = name.rfind('.'); dot != std::string_view::npos && dot > 0) name = name.substr(0, dot);
  return std::string(name);
}

}  // namespace

// The result has two layers: an Error when the lookup failed, and an empty optional when no photo
// matched. Callers therefore test `!photo` before `!*photo`.
Result<std::optional<model::Photo>> findPhoto(db::Database& db, const Caller& who, const std::string& id,
                                              bool unscoped) {
  try {
    db::Session s(db);
    return store::find(s, who.userId, id, unscoped);
  } catch (...) {
    return unexpected();
  }
}

// Runs `q` as given and adds no access condition: the caller must have checked access or built the
// scope into the query.
Result<store::Page> photoPage(db::Database& db, model::Query q, PageRequest page, std::string_view failure) {
  try {
    db::Session s(db);
    return store::page(s, std::move(q), page.page, page.limit);
  } catch (...) {
    return db::failureFrom(std::current_exception(), std::string(failure));
  }
}

Result<store::Page> tripPhotos(db::Database& db, const Caller& who, std::string_view tripId, PageRequest page) {
  // The query below filters by trip alone, so this check is what ties the list to the caller.
  if (auto ok = requireTrip(db, who, tripId, false); !ok) return std::move(ok).error();
  auto listed = photoPage(db, {"trip_id = ?", {std::string(tripId)}}, page, "failed to list trip photos");
  if (!listed) return listed;
  // This list does not carry the uploader or the album.
  for (auto& p : listed->rows) {
    p.user_id.reset();
    p.album_id.reset();
  }
  return listed;
}

Result<store::Page> libraryPhotos(db::Database& db, const Caller& who, const LibraryFilter& filter,
                                  PageRequest page) {
  model::Query q = store::scope(who.userId);
  if (!filter.placeId.empty()) {
    // Not a uuid: names no photo's place (PostgreSQL would refuse the comparison).
    q.where += crypto::isUuid(filter.placeId) ? " AND place_id = ?" : " AND 1 = 0";
    // The parameter is added only when the condition has a placeholder for it; otherwise every
    // later value would be bound one position off.
    if (crypto::isUuid(filter.placeId)) q.params.emplace_back(filter.placeId);
  }
  for (const auto& [column, value] : {std::pair{"country", &filter.country}, std::pair{"city", &filter.city}}) {
    if (value->empty()) continue;
    // The column name is one of the two literals above; the caller's text is bound as a parameter.
    // With both filters set, the photo's single place has to satisfy both.
    q.where += std::string(" AND place_id IN (SELECT id FROM places WHERE ") + column + " = ?)";
    q.params.emplace_back(*value);
  }
  auto listed = photoPage(db, std::move(q), page, "failed to list photos");
  if (!listed) return listed;
  for (auto& p : listed->rows) p.user_id.reset();
  return listed;
}

// An absent placeId clears the link and needs no permission check.
Result<void> relinkPhoto(db::Database& db, const Caller& who, const std::string& id,
                         const std::optional<std::string>& placeId) {
  const auto photo = findPhoto(db, who, id);
  if (!photo) return photo.error();
  if (!*photo) return photoNotFound();
  long long changed = 0;
  try {
    // The check and the update share one transaction; a refused place returns before the commit.
    db::Tx tx(db);
    if (placeId && !mayLink(tx, who, **photo, *placeId)) return notFound("place not found");
    changed = store::setPlace(tx, id, placeId);
    tx.commit();
  } catch (...) {
    return db::failureFrom(std::current_exception(), "failed to update photo");
  }
  // The photo was found earlier in a separate session, so it may have been deleted since; zero
  // changed rows reports that.
  if (changed == 0) return photoNotFound();
  return {};
}

Result<void> movePhoto(db::Database& db, const Caller& who, const std::string& id, double lat, double lng) {
  const auto photo = findPhoto(db, who, id);
  if (!photo) return photo.error();
  if (!*photo) return photoNotFound();
  long long changed = 0;
  try {
    db::Session s(db);
    // A single statement, so a plain session is enough.
    changed = store::setPosition(s, id, lat, lng);
  } catch (...) {
    return db::failureFrom(std::current_exception(), "failed to update photo");
  }
  if (changed == 0) return photoNotFound();
  return {};
}

Result<void> deletePhoto(db::Database& db, storage::Storage& storage, const Caller& who, const std::string& id) {
  const auto found = findPhoto(db, who, id);
  if (!found) return found.error();
  if (!*found) return photoNotFound();
  const model::Photo& photo = **found;
  // Each deletion has its own handler, so one failing file stops neither the others nor the
  // removal of the row. An empty key means there is no such file.
  for (const std::string* key : {&photo.r2_key, &photo.thumbnail_key, &photo.preview_key}) {
    if (key->empty()) continue;
    try {
      storage.Delete(*key);
    } catch (const std::exception& e) {
      log::warn("failed to delete photo file", {{"key", *key}, {"error", e.what()}});
    }
  }
  try {
    // erase runs two statements, clearing covers and deleting the row, and they must take effect
    // together.
    db::Tx tx(db);
    store::erase(tx, photo.id);
    tx.commit();
  } catch (const std::exception& e) {
    log::error("failed to delete photo", {{"error", e.what()}});
  }
  return {};
}

Result<MediaRef> findMedia(db::Database& db, const Caller& who, const std::string& id, bool signedUrl,
                           std::string_view size) {
  // signedUrl is passed as `unscoped`: the photo is found by id alone and `who` is not consulted,
  // so the caller must have settled access already.
  const auto found = findPhoto(db, who, id, signedUrl);
  if (!found) return found.error();
  if (!*found) return photoNotFound();
  const model::Photo& photo = **found;
  MediaRef ref;
  // Any size other than "thumb" or "original" selects the preview. If the chosen key is empty, the
  // original takes its place, and `original` is computed after that so it describes what is really
  // served.
  ref.key = size == "thumb" ? photo.thumbnail_key : size == "original" ? photo.r2_key : photo.preview_key;
  if (ref.key.empty()) ref.key = photo.r2_key;
  ref.video = photo.media_type == "video";
  ref.original = ref.key == photo.r2_key;
  ref.downloadStem = originalStem(photo, ref.video);
  return ref;
}

Result<OpenedMedia> openMedia(storage::Storage& storage, const MediaRef& media,
                              const std::optional<storage::ByteRange>& range) {
  try {
    return OpenedMedia{storage.Open(media.key, range), 0};
  } catch (const storage::RangeNotSatisfiable& e) {
    // A null stream with the file's full size tells the caller that the requested range lies
    // outside the file; this is not logged as an error.
    return OpenedMedia{nullptr, e.size()};
  } catch (const storage::Error& e) {
    log::error("failed to get file from storage", {{"key", media.key}, {"error", e.what()}});
    return Error{ErrorKind::not_found, "file not found", e.what()};
  } catch (const std::exception& e) {
    log::error("failed to read file", {{"key", media.key}, {"error", e.what()}});
    return failure("failed to read file", e.what());
  }
}

}  // namespace wl::photo
