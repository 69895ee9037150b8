#pragma once
// Trip photos and videos: uploads into a trip (photos land on the nearest stop within 250 m
// of their GPS position), the trip's photo list, the caller's photo library, re-linking,
// position, deletion (blobs first, then album covers and the row) and the files themselves,
// with byte ranges so players can seek in videos. What a caller may see is the photo scope
// (photoScope). Files are streamed from storage, at most kMaxStreamsPerClient at once per
// client address (beyond: 429 kTooManyDownloads). One object per process; safe from any thread.
//
// The pieces album uploads and album listings reuse are declared below the handler.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "handler/deps.hpp"
#include "http/multipart.hpp"
#include "http/rate_limiter.hpp"
#include "http/request.hpp"
#include "http/response.hpp"
#include "model/photo.hpp"
#include "model/record.hpp"

namespace wl::photo {
class PhotoService;
struct PhotoResult;
}  // namespace wl::photo
namespace wl::storage {
class Storage;
}

namespace wl::handler {

inline constexpr int kMaxStreamsPerClient = 8;
inline constexpr const char* kTooManyDownloads = "too many downloads, try again";

class PhotoHandler {
 public:
  PhotoHandler(db::Database& db, Config& cfg, std::shared_ptr<photo::PhotoService> photos,
               std::shared_ptr<storage::Storage> storage)
      : db_(db), cfg_(cfg), photos_(std::move(photos)), storage_(std::move(storage)) {}

  http::Response upload(http::Request& req);
  http::Response uploadVideo(http::Request& req);
  http::Response listByTrip(http::Request& req);
  http::Response list(http::Request& req);
  http::Response serveFile(http::Request& req);
  http::Response update(http::Request& req);
  http::Response remove(http::Request& req);
  http::Response setLocation(http::Request& req);

 private:
  db::Database& db_;
  Config& cfg_;
  std::shared_ptr<photo::PhotoService> photos_;
  std::shared_ptr<storage::Storage> storage_;
  http::ConcurrencyLimiter streams_{kMaxStreamsPerClient};
};

// The photo scope as a condition on the table `photos` (unaliased) with its parameters: the
// photo's trip group, else its album group, is one of the caller's groups; or the caller is
// a member of its trip; or it has neither trip nor album and the caller uploaded it.
model::Query photoScope(const std::string& userId);

// The photo `id` within the caller's scope (or by id alone when `unscoped`); nullopt when
// there is none.
std::optional<model::Photo> findPhoto(db::Database& db, const std::string& userId,
                                      const std::string& id, bool unscoped = false);

// The group a photo belongs to: its trip's group, else its album's; nullopt when it has
// neither (a photo only its uploader sees).
std::optional<std::string> photoGroup(model::Conn c, const std::optional<std::string>& tripId,
                                      const std::optional<std::string>& albumId);
// Throws 404 "place not found" unless `placeId` names a place of `groupId`: a photo links only
// to a place of its own group, and a place outside it is answered like a missing one.
void requirePlaceInGroup(model::Conn c, std::string_view placeId, const std::optional<std::string>& groupId);

// The answer form of a photo: its JSON keys, then thumbnail_url, preview_url and
// original_url signed for 24 hours.
boost::json::object photoResponse(const model::Photo& p, const std::string& secret);
// {"data", "limit", "page", "total"} of a page of photos.
http::Response photoListResponse(const std::vector<model::Photo>& rows, long long total, long long page,
                                 long long limit, const std::string& secret);

// A paged list's page and limit: page below 1 reads 1; limit from `fallback`, at most 500.
std::pair<long long, long long> photoPage(const http::Request& req, long long fallbackLimit);
// A page of the photos `q` selects, newest first (taken, else uploaded), and how many it selects
// in all. A database failure is logged and answered 500 `failure`, never as an empty page.
std::pair<std::vector<model::Photo>, long long> selectPhotoPage(db::Database& db, model::Query q, long long page,
                                                                long long limit, std::string_view failure);

// An upload form: the optional place_id field and the file part "file". Throws 400 "file is
// required" when the body is no form or has no file part.
struct UploadForm {
  http::MultipartForm form;
  http::MultipartPart file;
  std::string placeId;
};
UploadForm readUploadForm(const http::Request& req);
// Runs `process` on the file part's bytes in place (Body::view: never a second copy) and
// answers its failures: 400 "image too large", 503 "busy, try again", 500 "photo processing
// failed", or 500 "failed to read file" when the part cannot be mapped.
photo::PhotoResult processUpload(const UploadForm& up,
                                 const std::function<photo::PhotoResult(std::string_view)>& process);

// The row of a processed photo upload (keys, EXIF time, map and position) for `userId`.
model::Photo photoRow(const photo::PhotoResult& r, const std::string& userId);
// The 201 answer of a photo upload.
http::Response photoUploadAnswer(const model::Photo& row, const std::string& secret);

}  // namespace wl::handler
