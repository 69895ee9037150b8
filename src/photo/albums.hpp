#pragma once
// Albums: named photo collections of a group. An album is in scope when its group is one of
// the caller's groups; anything else is `not_found` "album not found" like a missing one.
// Deleting an album keeps its photos (ownerless ones go to the deleting user). The statements
// are named in album_store.hpp. Safe from any thread; nothing returned refers to the database.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/caller.hpp"
#include "core/result.hpp"
#include "model/album.hpp"
#include "model/trip.hpp"
#include "photo/photos.hpp"

namespace wl::db {
class Database;
}

namespace wl::photo {

inline constexpr std::string_view kAlbumNotFound = "album not found";

// The album in the caller's scope; `failure` "failed to load album" when it cannot be read.
Result<model::Album> findAlbum(db::Database& db, const Caller& who, std::string_view id);

struct AlbumSummary {
  model::Album album;
  long long photoCount = 0;
  std::optional<std::string> coverPhotoId;  // the photo shown as its cover, one with a thumbnail
};
struct AlbumPage {
  std::vector<AlbumSummary> rows;
  long long total = 0;
};
// The caller's albums, most recently changed first; only `groupId`'s when not empty.
Result<AlbumPage> listAlbums(db::Database& db, const Caller& who, const std::string& groupId, PageRequest page);

// A new album of a group the caller belongs to: `invalid` "title is required" / "group_id is
// required", `not_found` "group not found".
Result<model::Album> createAlbum(db::Database& db, const Caller& who, const std::optional<std::string>& title,
                                 const std::optional<std::string>& description,
                                 const std::optional<std::string>& groupId);

struct AlbumDetails {
  model::Album album;
  long long photoCount = 0;
  std::vector<model::Trip> trips;  // linked trips, deleted ones included
  bool coverHasThumbnail = false;  // the chosen cover exists with a thumbnail
};
Result<AlbumDetails> albumDetails(db::Database& db, const Caller& who, std::string_view id);

// Changes the given fields; with neither, still refreshes updated_at. The album after it.
Result<model::Album> updateAlbum(db::Database& db, const Caller& who, std::string_view id,
                                 const std::optional<std::string>& title,
                                 const std::optional<std::string>& description);

// A failure after the album was found is only logged.
Result<void> deleteAlbum(db::Database& db, const Caller& who, std::string_view id);

// The cover must be a photo every member of the album's group sees: one in the album or one
// of the group's trips or albums; else `not_found` "photo not found".
Result<void> setAlbumCover(db::Database& db, const Caller& who, std::string_view id,
                           const std::optional<std::string>& photoId);

// A page of the album's photos, without uploader.
Result<store::Page> albumPhotos(db::Database& db, const Caller& who, std::string_view id, PageRequest page);

// Moves those of `photoIds` the caller's groups see into the album; how many moved. Ids that
// are not UUIDs name no photo.
Result<long long> addAlbumPhotos(db::Database& db, const Caller& who, std::string_view id,
                                 const std::vector<std::string>& photoIds);
// `not_found` "photo not found in this album".
Result<void> removeAlbumPhoto(db::Database& db, const Caller& who, std::string_view id, std::string_view photoId);

// Links a trip of the album's own group (`forbidden` otherwise); `conflict` "trip already linked".
Result<model::TripAlbum> linkAlbumTrip(db::Database& db, const Caller& who, std::string_view id,
                                       const std::string& tripId);
// `not_found` "link not found".
Result<void> unlinkAlbumTrip(db::Database& db, const Caller& who, std::string_view id, std::string_view tripId);

}  // namespace wl::photo
