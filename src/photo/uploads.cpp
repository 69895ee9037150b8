/*
 * Carries an upload from a proven right on its destination to a stored blob and its row.
 * tripUploadTarget and albumUploadTarget do the permission check and fill an UploadTarget with
 * either a trip or an album; Uploads then checks the place link, hands the file to PhotoService
 * and inserts the row. The place is tested first so that a bad link costs no processing or
 * storage. A std::exception thrown in those Uploads steps comes back as a Result error, except
 * that failed stop matching merely leaves the photo unlinked.
 */
#include "photo/uploads.hpp"

#include <cassert>

#include "core/log.hpp"
#include "db/database.hpp"
#include "db/errors.hpp"
#include "photo/access.hpp"
#include "photo/albums.hpp"
#include "photo/image.hpp"
#include "photo/photo_service.hpp"
#include "photo/photo_store.hpp"
#include "places/place_scope.hpp"

namespace wl::photo {

namespace {

constexpr double kMatchRadiusMeters = 250;

// The row of a processed photo (keys, EXIF time, position) uploaded by `userId`.
model::Photo photoRow(const PhotoResult& r, const std::string& userId) {
  model::Photo p;
  // An empty user id leaves user_id unset instead of storing an empty string.
  if (!userId.empty()) p.user_id = userId;
  p.r2_key = r.R2Key;
  p.thumbnail_key = r.ThumbnailKey;
  p.preview_key = r.PreviewKey;
  p.taken_at = r.TakenAt;
  if (r.ExifData) p.exif_data = *r.ExifData;
  p.media_type = "photo";
  // The position counts only as a pair; with one half missing, neither is copied.
  if (r.Lat && r.Lng) {
    p.lat = *r.Lat;
    p.lng = *r.Lng;
  }
  return p;
}

// The nearest stop of the trip for a position; a failure only costs the match.
std::optional<std::string> matchToStop(db::Database& db, const std::string& tripId, double lat, double lng) {
  // Exactly 0, 0 is taken as no position, so no stop is looked up.
  if (lat == 0 && lng == 0) return std::nullopt;
  try {
    db::Session s(db);
    return store::nearestStop(s, tripId, lat, lng, kMatchRadiusMeters);
  } catch (const std::exception& e) {
    log::warn("photo place matching failed", {{"error", e.what()}});
    return std::nullopt;
  }
}

Result<PhotoResult> process(PhotoService& photos, std::string_view bytes,
                            const std::optional<std::string>& tripId, const std::optional<std::string>& albumId) {
  try {
    // An UploadTarget holds exactly one of the two ids, so albumId is set whenever tripId is not.
    return tripId ? photos.ProcessAndUpload(bytes, *tripId) : photos.ProcessAndUploadToAlbum(bytes, *albumId);
  } catch (const TooLargeError& e) {
    return Error{ErrorKind::invalid, "image too large", e.what()};
  } catch (const BusyError& e) {
    return Error{ErrorKind::busy, "busy, try again", e.what(), 503};
  } catch (const std::exception& e) {
    // This handler must stay last: BusyError is itself a std::exception and would otherwise be
    // caught here and lose its 503.
    log::error("photo processing failed", {{"error", e.what()}});
    return failure("photo processing failed", e.what());
  }
}

}  // namespace

Result<UploadTarget> tripUploadTarget(db::Database& db, const Caller& who, std::string_view tripId) {
  if (auto ok = requireTrip(db, who, tripId, true); !ok) return std::move(ok).error();
  UploadTarget t;
  t.caller_ = who;
  t.tripId_ = std::string(tripId);
  return t;
}

Result<UploadTarget> albumUploadTarget(db::Database& db, const Caller& who, std::string_view albumId) {
  auto album = findAlbum(db, who, albumId);
  if (!album) return std::move(album).error();
  UploadTarget t;
  t.caller_ = who;
  t.albumId_ = album->id;
  // Copied here so that checkPlace needs no group lookup for an album.
  t.groupId_ = album->group_id;
  return t;
}

// Checked before any work: a place's group never changes, so the answer cannot go stale.
Result<void> Uploads::checkPlace(const UploadTarget& target, const std::string& placeId) {
  if (placeId.empty()) return {};
  try {
    db::Session s(db_);
    const auto group = target.tripId_ ? store::groupOf(s, target.tripId_, std::nullopt) : target.groupId_;
    // Without a group nothing can match, so the place is answered as not found.
    if (group && places::placeInGroup(s, placeId, *group)) return {};
  } catch (...) {
    return db::failureFrom(std::current_exception(), "internal server error");
  }
  return notFound("place not found");
}

Result<model::Photo> Uploads::save(model::Photo row, std::string_view what) {
  try {
    db::Session s(db_);
    model::insert(s, row);
  } catch (const std::exception& e) {
    log::error(std::string(what), {{"error", e.what()}});
    return failure(std::string(what), e.what());
  }
  return row;
}

Result<model::Photo> Uploads::photo(const UploadTarget& target, const std::string& placeId,
                                    const UploadedFile& file) {
  if (auto ok = checkPlace(target, placeId); !ok) return std::move(ok).error();
  std::string_view bytes;
  try {
    bytes = file.bytes();
  } catch (const std::exception& e) {
    log::error("failed to read file", {{"error", e.what()}});
    return failure("failed to read file", e.what());
  }
  const auto result = process(photos_, bytes, target.tripId_, target.albumId_);
  if (!result) return result.error();
  model::Photo row = photoRow(*result, target.caller_.userId);
  row.trip_id = target.tripId_;
  row.album_id = target.albumId_;
  if (!placeId.empty()) row.place_id = placeId;
  // A place the sender chose wins over matching. Lat and Lng are tested on the result, where a
  // missing position is still visible, not on the row's plain numbers. With the 250 m radius a
  // stop 200 m away can be linked and one 300 m away cannot.
  if (target.tripId_ && result->Lat && result->Lng && !row.place_id) {
    row.place_id = matchToStop(db_, *target.tripId_, row.lat, row.lng);
  }
  return save(std::move(row), "failed to save photo");
}

Result<Uploads::Video> Uploads::video(const UploadTarget& target, const std::string& placeId,
                                      const UploadedFile& file) {
  // Callers must keep to trip targets: the trip id is dereferenced below.
  assert(target.tripId_);
  if (auto ok = checkPlace(target, placeId); !ok) return std::move(ok).error();
  VideoResult stored;
  try {
    stored = photos_.UploadVideo(file.stream(), file.size, *target.tripId_, file.name);
  } catch (const std::exception& e) {
    log::error("video upload failed", {{"error", e.what()}});
    return failure("video upload failed", e.what());
  }
  model::Photo row;
  row.trip_id = target.tripId_;
  if (!target.caller_.userId.empty()) row.user_id = target.caller_.userId;
  row.r2_key = stored.key;
  row.media_type = "video";
  // No position is set and no stop is matched here, so a video gets a place only from placeId.
  if (!placeId.empty()) row.place_id = placeId;
  auto saved = save(std::move(row), "failed to save video record");
  if (!saved) return std::move(saved).error();
  return Video{std::move(*saved), stored.url};
}

}  // namespace wl::photo
