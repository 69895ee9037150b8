/*
 * Builds and runs the SQL behind the album operations from fixed text, the caller's condition and
 * '?' parameters. Order matters throughout: parameters are appended in the order of their '?', and
 * result columns are read by position. findAlbum tests membership of the album's group and
 * movePhotosInto that of the photos' groups; the others check no rights, so their callers must do
 * it first.
 */
#include "photo/album_store.hpp"

#include <soci/soci.h>

#include "core/crypto.hpp"
#include "model/photo.hpp"

namespace wl::photo::store {

namespace {

// The id of the photo shown as `a`'s cover: the chosen cover when it exists and has a
// thumbnail (no fallback otherwise), else the earliest photo of the album with a thumbnail.
constexpr const char* kCoverRef =
    "CASE WHEN a.cover_photo_id IS NOT NULL"
    " THEN (SELECT p.id FROM photos p WHERE p.id = a.cover_photo_id AND COALESCE(p.thumbnail_key, '') <> '')"
    " ELSE (SELECT p.id FROM photos p WHERE p.album_id = a.id AND COALESCE(p.thumbnail_key, '') <> ''"
    " ORDER BY p.created_at LIMIT 1) END";

}  // namespace

// An album outside the user's groups, or one without a group, fails the IN test and so looks like
// a missing one.
std::optional<model::Album> findAlbum(model::Conn c, const std::string& userId, const std::string& id) {
  return model::selectOne<model::Album>(
      c, {"group_id IN (SELECT group_id FROM group_members WHERE user_id = ?) AND id = ?", {userId, id}});
}

// `where` becomes part of the SQL text, so it must be fixed text that refers to the table as `a`,
// with values passed only in `params`.
long long countAlbums(model::Conn c, const std::string& where, const model::Params& params) {
  long long total = 0;
  model::queryRows(c, "SELECT COUNT(*) FROM albums a WHERE " + where, params,
                   [&](const soci::row& r) { total = model::getInt(r, 0); });
  return total;
}

void eachAlbum(model::Conn c, const std::string& where, model::Params params, long long limit, long long offset,
               const std::function<void(model::Album, long long, std::optional<std::string>)>& each) {
  // These fill the last two '?' and go into this function's own copy, so the caller can pass one
  // list to countAlbums and here.
  params.emplace_back(limit);
  params.emplace_back(offset);
  model::queryRows(c,
                   "SELECT " + model::columns<model::Album>(c.db, "a") +
                       ", (SELECT COUNT(*) FROM photos p WHERE p.album_id = a.id), " + kCoverRef +
                       " FROM albums a WHERE " + where + " ORDER BY a.updated_at DESC LIMIT ? OFFSET ?",
                   params, [&](const soci::row& r) {
                     // The album's own columns take positions 0 to 6, which puts the photo count
                     // at 7 and the cover id at 8. A column added to model::Album shifts both.
                     each(model::read<model::Album>(r, 0), model::getInt(r, 7), model::getOptText(r, 8));
                   });
}

bool hasThumbnail(model::Conn c, const std::string& photoId) {
  long long withThumb = 0;
  model::queryRows(c, "SELECT COUNT(*) FROM photos WHERE id = ? AND COALESCE(thumbnail_key, '') <> ''",
                   {photoId}, [&](const soci::row& r) { withThumb = model::getInt(r, 0); });
  return withThumb != 0;
}

long long albumPhotoCount(model::Conn c, const std::string& albumId) {
  return model::count<model::Photo>(c, {"album_id = ?", {albumId}});
}

std::vector<model::Trip> linkedTrips(model::Conn c, const std::string& albumId) {
  model::Query linked{"id IN (SELECT trip_id FROM trip_albums WHERE album_id = ?)", {albumId}};
  // Without this, deleted trips would drop out of the result although their links still exist.
  linked.withDeleted = true;
  return model::select<model::Trip>(c, linked);
}

// Photos and links go first, so neither refers to the album any more when its row is deleted.
void eraseAlbum(model::Conn c, const std::string& albumId, const std::string& adopter) {
  model::detachPhotos(c, model::PhotoLink::Album, "= ?", {albumId}, adopter);
  model::exec(c, "DELETE FROM trip_albums WHERE album_id = ?", {albumId});
  model::deleteByID<model::Album>(c, albumId);
}

long long movePhotosInto(model::Conn c, const std::string& albumId, const std::vector<std::string>& photoIds,
                         const std::string& userId) {
  // The list must follow the '?' order: for two photos it is album, first photo, second photo,
  // user. A photo's group is its trip's, or its album's when the trip gives none; a photo with
  // neither has a NULL group and is not moved.
  model::Params params{albumId};
  const std::string in = model::inList(photoIds, params);
  params.emplace_back(userId);
  return model::exec(c,
                     "UPDATE photos SET album_id = ? WHERE id IN (" + in +
                         ") AND COALESCE((SELECT group_id FROM trips WHERE id = photos.trip_id),"
                         " (SELECT group_id FROM albums WHERE id = photos.album_id))"
                         " IN (SELECT group_id FROM group_members WHERE user_id = ?)",
                     params);
}

// The test on album_id leaves a photo that sits in another album untouched and gives 0. The photo
// itself is kept.
long long takePhotoOut(model::Conn c, const std::string& albumId, const std::string& photoId) {
  return model::exec(c, "UPDATE photos SET album_id = NULL WHERE id = ? AND album_id = ?", {photoId, albumId});
}

long long unlinkTrip(model::Conn c, const std::string& albumId, const std::string& tripId) {
  return model::exec(c, "DELETE FROM trip_albums WHERE album_id = ? AND trip_id = ?", {albumId, tripId});
}

}  // namespace wl::photo::store
