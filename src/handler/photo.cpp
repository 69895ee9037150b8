#include "handler/photo.hpp"

#include <boost/json.hpp>

#include "handler/coordinates.hpp"
#include "handler/media_answer.hpp"
#include "handler/page_answer.hpp"
#include "handler/error_answer.hpp"
#include "http/body_fields.hpp"
#include "http/http_error.hpp"
#include "http/query_params.hpp"
#include "mediasign/mediasign.hpp"
#include "storage/storage.hpp"

namespace wl::handler {

namespace {

using boost::json::object;

// The signed URLs a photo answer carries after the photo's own keys, and the size each names.
constexpr std::pair<const char*, const char*> kPhotoURLs[] = {
    {"thumbnail_url", "thumb"}, {"preview_url", "preview"}, {"original_url", "original"}};

// The answer form written as text, byte for byte photoResponse serialised.
void appendPhotoResponse(std::string& out, const model::Photo& p, const std::string& secret) {
  model::appendJson(out, p);
  out.pop_back();  // the closing brace: a photo's object always has members (its id)
  for (const auto& [key, size] : kPhotoURLs) {
    const std::string url = mediasign::signedPhotoURL(secret, p.id, size);
    if (url.empty()) continue;
    out += ',';
    appendJsonString(out, key);
    out += ':';
    appendJsonString(out, url);
  }
  out += '}';
}

}  // namespace

boost::json::object photoResponse(const model::Photo& p, const std::string& secret) {
  object o = model::toJson(p);
  for (const auto& [key, size] : kPhotoURLs) {
    std::string url = mediasign::signedPhotoURL(secret, p.id, size);
    if (!url.empty()) o[key] = std::move(url);
  }
  return o;
}

http::Response photoListResponse(const photo::store::Page& rows, photo::PageRequest page, const std::string& secret) {
  return pageAnswer(page.limit, page.page, rows.total, [&](std::string& out) {
    out.reserve(rows.rows.size() * kRowBytes + 64);
    out += '[';
    for (std::size_t i = 0; i < rows.rows.size(); ++i) {
      if (i) out += ',';
      appendPhotoResponse(out, rows.rows[i], secret);
    }
    out += ']';
  });
}

photo::PageRequest photoPage(const http::Request& req, long long fallbackLimit) {
  long long page = http::queryInt(req, "page", 1);
  if (page < 1) page = 1;
  return {page, http::queryLimit(req, fallbackLimit, photo::store::kMaxPageSize)};
}

UploadForm readUploadForm(const http::Request& req) {
  try {
    http::MultipartForm form = http::parseMultipart(req.body, req.header("Content-Type"));
    const http::MultipartPart* file = form.file("file");
    if (!file) throw http::HttpError(400, "file is required");
    UploadForm up{form, *file, form.value("place_id").value_or("")};
    // Both texts reach stored rows (the place link, a video's key).
    const std::string_view fileName = file->filename ? std::string_view(*file->filename) : std::string_view();
    if (up.placeId.find('\0') != std::string::npos || fileName.find('\0') != std::string_view::npos) {
      throw http::HttpError(400, std::string(http::kNulText));
    }
    return up;
  } catch (const http::MultipartError& e) {
    throw http::HttpError(400, "file is required", e.what());
  }
}

photo::UploadedFile uploadedFile(const UploadForm& up, http::BodyView& view) {
  photo::UploadedFile file;
  file.bytes = [&up, &view] {
    view = up.form.view(up.file);
    return view.bytes();
  };
  file.stream = [&up] {
    auto in = std::make_shared<http::BodyStream>(up.form.open(up.file));
    return storage::Reader([in](char* buf, std::size_t len) { return in->read(buf, len); });
  };
  file.size = up.file.size;
  file.name = up.file.filename.value_or("");
  return file;
}

http::Response photoUploadAnswer(const model::Photo& row, const std::string& secret) {
  const bool located = row.lat != 0 || row.lng != 0;
  object out;
  out["id"] = row.id;
  out["lat"] = located ? boost::json::value(row.lat) : nullptr;
  out["lng"] = located ? boost::json::value(row.lng) : nullptr;
  out["media_type"] = "photo";
  out["preview_url"] = mediasign::signedPhotoURL(secret, row.id, "preview");
  out["r2_key"] = row.r2_key;
  out["taken_at"] = row.taken_at ? boost::json::value(formatRFC3339(*row.taken_at)) : nullptr;
  out["thumbnail_url"] = mediasign::signedPhotoURL(secret, row.id, "thumb");
  return http::Response::json(201, out);
}

http::Response PhotoHandler::upload(http::Request& req) {
  const auto target = orFail(photo::tripUploadTarget(db_, req.identity, req.param("tripId")));
  const UploadForm up = readUploadForm(req);
  http::BodyView view;
  photo::Uploads uploads(db_, *photos_);
  const auto row = orFail(uploads.photo(target, up.placeId, uploadedFile(up, view)));
  return photoUploadAnswer(row, cfg_.MediaURLSecret);
}

http::Response PhotoHandler::uploadVideo(http::Request& req) {
  const auto target = orFail(photo::tripUploadTarget(db_, req.identity, req.param("tripId")));
  const UploadForm up = readUploadForm(req);
  http::BodyView view;
  photo::Uploads uploads(db_, *photos_);
  const auto video = orFail(uploads.video(target, up.placeId, uploadedFile(up, view)));
  object out;
  out["id"] = video.row.id;
  out["media_type"] = "video";
  out["r2_key"] = video.row.r2_key;
  out["url"] = video.url;
  return http::Response::json(201, out);
}

http::Response PhotoHandler::listByTrip(http::Request& req) {
  const auto page = photoPage(req, 20);
  const auto rows = orFail(photo::tripPhotos(db_, req.identity, req.param("tripId"), page));
  return photoListResponse(rows, page, cfg_.MediaURLSecret);
}

http::Response PhotoHandler::list(http::Request& req) {
  const auto page = photoPage(req, 20);
  const photo::LibraryFilter filter{req.queryOr("place_id"), req.queryOr("country"), req.queryOr("city")};
  const auto rows = orFail(photo::libraryPhotos(db_, req.identity, filter, page));
  return photoListResponse(rows, page, cfg_.MediaURLSecret);
}

http::Response PhotoHandler::update(http::Request& req) {
  const auto body = req.jsonObject();
  auto placeId = http::bodyText(body, "place_id");
  if (placeId && placeId->empty()) placeId.reset();  // no place: the link goes
  orFail(photo::relinkPhoto(db_, req.identity, req.param("id"), placeId));
  return http::Response::json(object{{"message", "photo updated"}});
}

http::Response PhotoHandler::setLocation(http::Request& req) {
  const auto body = req.jsonObject();
  const double lng = http::bodyNumber(body, "lng").value_or(0);
  const double lat = http::bodyNumber(body, "lat").value_or(0);
  requireValidCoordinates(lat, lng);
  orFail(photo::movePhoto(db_, req.identity, req.param("id"), lat, lng));
  return http::Response::json(object{{"message", "location updated"}});
}

http::Response PhotoHandler::remove(http::Request& req) {
  orFail(photo::deletePhoto(db_, *storage_, req.identity, req.param("id")));
  return http::Response::noContent();
}

http::Response PhotoHandler::serveFile(http::Request& req) {
  const std::string st = req.queryOr("st");
  const bool signedUrl = !st.empty() && mediasign::Verify(cfg_.MediaURLSecret, req.path, st);
  const auto media =
      orFail(photo::findMedia(db_, req.identity, req.param("id"), signedUrl, req.queryOr("size", "preview")));
  http::ConcurrencyLimiter::Slot slot = streams_.tryAcquire(req.clientIp);
  if (!slot) throw http::HttpError(429, kTooManyDownloads);
  const auto range = parseByteRange(req.header("Range"));
  auto opened = orFail(photo::openMedia(*storage_, media, range));
  if (!opened.blob) return rangeRefused(opened.unsatisfiableSize);
  // The type the blob was stored with, fixed by what the row is: never one a name suggests.
  const char* extension = media.video ? "mp4" : "jpg";
  return blobAnswer(std::move(opened.blob), std::move(slot), media.video ? "video/mp4" : "image/jpeg",
                    media.original ? inlineDisposition(media.downloadStem, extension) : std::string(),
                    range.has_value());
}

}  // namespace wl::handler
