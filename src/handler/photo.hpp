#pragma once
// Trip photos and videos: uploads into a trip, the trip's photo list, the caller's photo
// library, re-linking, position, deletion and the files themselves, with byte ranges so
// players can seek in videos. The operations live in src/photo (photos.hpp, uploads.hpp);
// this handler parses, calls and renders. Files are streamed from storage, at most
// kMaxStreamsPerClient at once per client address (beyond: 429 kTooManyDownloads). One object
// per process; safe from any thread.
//
// The pieces album uploads and album listings reuse are declared below the handler.
#include <memory>
#include <string>

#include "handler/deps.hpp"
#include "http/multipart.hpp"
#include "http/rate_limiter.hpp"
#include "http/request.hpp"
#include "http/response.hpp"
#include "model/photo.hpp"
#include "photo/photos.hpp"
#include "photo/uploads.hpp"

namespace wl::photo {
class PhotoService;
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

// The answer form of a photo: its JSON keys, then thumbnail_url, preview_url and
// original_url signed for 24 hours.
boost::json::object photoResponse(const model::Photo& p, const std::string& secret);
// {"data", "limit", "page", "total"} of a page of photos.
http::Response photoListResponse(const photo::store::Page& rows, photo::PageRequest page, const std::string& secret);

// A paged list's page and limit: page below 1 reads 1; limit from `fallback`, at most 500.
photo::PageRequest photoPage(const http::Request& req, long long fallbackLimit);

// An upload form: the optional place_id field and the file part "file". Throws 400 "file is
// required" when the body is no form or has no file part.
struct UploadForm {
  http::MultipartForm form;
  http::MultipartPart file;
  std::string placeId;
};
UploadForm readUploadForm(const http::Request& req);
// The form's file for an upload operation: its bytes in place (Body::view: never a second
// copy, kept in `view`, which must outlive the operation) or as a stream.
photo::UploadedFile uploadedFile(const UploadForm& up, http::BodyView& view);

// The 201 answer of a photo upload.
http::Response photoUploadAnswer(const model::Photo& row, const std::string& secret);

}  // namespace wl::handler
