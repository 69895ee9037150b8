#pragma once
// Uploads into a trip or an album: one path for both. The caller's right on the destination
// is checked first (a proof, UploadTarget, made only by tripUploadTarget and
// albumUploadTarget); then the optional place link (a place of the destination's group, else
// `not_found` "place not found"); then the file is processed and stored and its row written.
// Failures keep the API's words: "failed to read file", "image too large" (400), "busy, try
// again" (503), "photo processing failed", "video upload failed", "failed to save photo",
// "failed to save video record". Blobs already stored are kept when a later step fails.
// Safe from any thread.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/caller.hpp"
#include "core/result.hpp"
#include "model/photo.hpp"
#include "storage/storage.hpp"

namespace wl::db {
class Database;
}

namespace wl::photo {

class PhotoService;

// Where an upload may go on behalf of its caller.
class UploadTarget {
 public:
  const Caller& caller() const { return caller_; }

 private:
  UploadTarget() = default;
  friend Result<UploadTarget> tripUploadTarget(db::Database& db, const Caller& who, std::string_view tripId);
  friend Result<UploadTarget> albumUploadTarget(db::Database& db, const Caller& who, std::string_view albumId);
  friend class Uploads;
  Caller caller_;
  std::optional<std::string> tripId_;
  std::optional<std::string> albumId_;
  std::optional<std::string> groupId_;  // known up front for an album; a trip's is read on need
};

// A trip the caller may edit.
Result<UploadTarget> tripUploadTarget(db::Database& db, const Caller& who, std::string_view tripId);
// An album in the caller's scope (albums.hpp's rule).
Result<UploadTarget> albumUploadTarget(db::Database& db, const Caller& who, std::string_view albumId);

// The uploaded file as the entry point holds it; each accessor may throw.
struct UploadedFile {
  std::function<std::string_view()> bytes;   // the whole file in place (photos)
  std::function<storage::Reader()> stream;   // read piecewise (videos)
  std::uint64_t size = 0;
  std::string name;                          // the sender's file name (videos keep it)
};

class Uploads {
 public:
  Uploads(db::Database& db, PhotoService& photos) : db_(db), photos_(photos) {}
  // The stored photo's row: trip photos with a position and no place land on the nearest of
  // the trip's stops within 250 m.
  Result<model::Photo> photo(const UploadTarget& target, const std::string& placeId, const UploadedFile& file);
  // A video into a trip (REQUIRES: a trip target).
  struct Video {
    model::Photo row;
    std::string url;
  };
  Result<Video> video(const UploadTarget& target, const std::string& placeId, const UploadedFile& file);

 private:
  Result<void> checkPlace(const UploadTarget& target, const std::string& placeId);
  Result<model::Photo> save(model::Photo row, std::string_view what);
  db::Database& db_;
  PhotoService& photos_;
};

}  // namespace wl::photo
