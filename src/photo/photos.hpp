#pragma once
// Operations on photos and videos: a trip's photo list, the caller's library, re-linking to a
// place, setting the position, deletion (blobs first, then album covers and the row) and
// finding the file to serve. What a caller may see is the photo scope (photo_store.hpp); a
// photo outside it is `not_found` "photo not found" like a missing one. Safe from any thread.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/caller.hpp"
#include "core/result.hpp"
#include "photo/photo_store.hpp"
#include "storage/storage.hpp"

namespace wl::db {
class Database;
}

namespace wl::photo {

inline constexpr std::string_view kPhotoNotFound = "photo not found";

struct PageRequest {
  long long page = 1;   // REQUIRES: >= 1
  long long limit = 20; // REQUIRES: 1..store::kMaxPageSize
};

// The photo `id` in the caller's scope (any photo when `unscoped`); nullopt when there is none.
Result<std::optional<model::Photo>> findPhoto(db::Database& db, const Caller& who, const std::string& id,
                                              bool unscoped = false);
// A page of the photos `q` selects; `failure` is the message when they cannot be read.
Result<store::Page> photoPage(db::Database& db, model::Query q, PageRequest page, std::string_view failure);

// The trip's photos (the caller may view the trip), without uploader or album.
Result<store::Page> tripPhotos(db::Database& db, const Caller& who, std::string_view tripId, PageRequest page);

// The caller's library: every photo in scope, without uploader, optionally only those of one
// place or of places in one country or city.
struct LibraryFilter {
  std::string placeId;
  std::string country;
  std::string city;
};
Result<store::Page> libraryPhotos(db::Database& db, const Caller& who, const LibraryFilter& filter,
                                  PageRequest page);

// Links the photo to `placeId` (nullopt: unlinks it). A photo of a trip or album links to places
// of that group; a loose photo to places its uploader sees; else `not_found` "place not found".
Result<void> relinkPhoto(db::Database& db, const Caller& who, const std::string& id,
                         const std::optional<std::string>& placeId);

// REQUIRES: valid coordinates.
Result<void> movePhoto(db::Database& db, const Caller& who, const std::string& id, double lat, double lng);

// Deletes the blobs (a failure only logged), then the row and the album covers naming it
// (a failure only logged: the photo is gone for its caller either way).
Result<void> deletePhoto(db::Database& db, storage::Storage& storage, const Caller& who, const std::string& id);

// The blob to serve for a photo and what to call it.
struct MediaRef {
  std::string key;
  bool video = false;
  bool original = false;     // the original's key (served with a file name)
  std::string downloadStem;  // a video's name as uploaded, a photo's id; no extension
};
// `size` is "thumb", "original" or anything else for the preview (the original when a
// rendition is missing). `signedUrl`: the request carried a valid signature, so any photo.
Result<MediaRef> findMedia(db::Database& db, const Caller& who, const std::string& id, bool signedUrl,
                           std::string_view size);

// The opened blob, or (blob null) the size of a blob the range asked lies beyond.
struct OpenedMedia {
  std::unique_ptr<storage::BlobReader> blob;
  std::uint64_t unsatisfiableSize = 0;
};
// Opens the blob: `not_found` "file not found" when storage has none, `failure` "failed to
// read file" for anything else.
Result<OpenedMedia> openMedia(storage::Storage& storage, const MediaRef& media,
                              const std::optional<storage::ByteRange>& range);

}  // namespace wl::photo
