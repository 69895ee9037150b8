#include "handler/photo.hpp"

#include <soci/soci.h>

#include <boost/json.hpp>
#include <limits>

#include "auth/access.hpp"
#include "core/crypto.hpp"
#include "core/log.hpp"
#include "geo/geo.hpp"
#include "handler/media_answer.hpp"
#include "handler/coordinates.hpp"
#include "handler/page_answer.hpp"
#include "http/body_fields.hpp"
#include "http/http_error.hpp"
#include "http/query_params.hpp"
#include "mediasign/mediasign.hpp"
#include "photo/image.hpp"
#include "photo/photo_service.hpp"
#include "places/place_scope.hpp"
#include "storage/storage.hpp"

namespace wl::handler {

namespace {

using boost::json::object;

constexpr long long kMaxPageSize = 500;
constexpr double kMatchRadiusMeters = 250;
// An open-ended range ("bytes=N-") is answered with at most this much, so seeking in a long
// video never loads all of it; players ask again from where the answer ended.
constexpr std::uint64_t kOpenRangeChunk = 8 << 20;

http::HttpError photoNotFound() { return http::HttpError(404, "photo not found"); }

std::optional<std::string> uploaderID(const http::Request& req) {
  if (req.identity.userId.empty()) return std::nullopt;
  return req.identity.userId;
}

// The nearest place of the trip's stops within 250 m of the position, or nullopt.
std::optional<std::string> matchPhotoToPlace(db::Database& db, const std::string& tripId, double lat,
                                             double lng) {
  if (lat == 0 && lng == 0) return std::nullopt;
  std::optional<std::string> best;
  double bestDistance = std::numeric_limits<double>::infinity();
  try {
    db::Session s(db);
    model::queryRows(s,
                     "SELECT p.id, p.lat, p.lng FROM trip_stops ts JOIN places p ON p.id = ts.place_id"
                     " WHERE ts.trip_id = ? AND NOT (p.lat = 0 AND p.lng = 0)",
                     {tripId}, [&](const soci::row& r) {
                       const double d = geo::HaversineMeters(lat, lng, model::getReal(r, 1), model::getReal(r, 2));
                       if (d < bestDistance) {
                         bestDistance = d;
                         best = model::getText(r, 0);
                       }
                     });
  } catch (const std::exception& e) {
    log::warn("photo place matching failed", {{"error", e.what()}});
    return std::nullopt;
  }
  if (bestDistance <= kMatchRadiusMeters) return best;
  return std::nullopt;
}

// One "bytes=" range of a Range header; nullopt for anything else (several ranges, other
// units, bad syntax), which is answered as if no range was asked.
std::optional<storage::ByteRange> parseRange(std::string_view header) {
  if (header.rfind("bytes=", 0) != 0) return std::nullopt;
  std::string_view spec = header.substr(6);
  while (!spec.empty() && spec.front() == ' ') spec.remove_prefix(1);
  while (!spec.empty() && spec.back() == ' ') spec.remove_suffix(1);
  if (spec.find(',') != std::string_view::npos) return std::nullopt;
  const auto dash = spec.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  auto number = [](std::string_view t) -> std::optional<std::uint64_t> {
    if (t.empty() || t.size() > 18) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : t) {
      if (c < '0' || c > '9') return std::nullopt;
      v = v * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return v;
  };
  storage::ByteRange r;
  const std::string_view a = spec.substr(0, dash), b = spec.substr(dash + 1);
  if (a.empty()) {
    auto n = number(b);
    if (!n) return std::nullopt;
    r.suffix = *n;
    return r;
  }
  r.first = number(a);
  if (!r.first) return std::nullopt;
  if (b.empty()) {
    r.last = *r.first + kOpenRangeChunk - 1;
    return r;
  }
  r.last = number(b);
  if (!r.last || *r.last < *r.first) return std::nullopt;
  return r;
}

}  // namespace

model::Query photoScope(const std::string& userId) {
  if (userId.empty()) return {"1 = 0", {}};
  return {"(COALESCE((SELECT group_id FROM trips WHERE id = photos.trip_id),"
          " (SELECT group_id FROM albums WHERE id = photos.album_id))"
          " IN (SELECT group_id FROM group_members WHERE user_id = ?)"
          " OR photos.trip_id IN (SELECT trip_id FROM trip_members WHERE user_id = ?)"
          " OR (photos.trip_id IS NULL AND photos.album_id IS NULL AND photos.user_id = ?))",
          {userId, userId, userId}};
}

std::optional<model::Photo> findPhoto(db::Database& db, const std::string& userId, const std::string& id,
                                      bool unscoped) {
  if (!crypto::isUuid(id)) return std::nullopt;
  model::Query q = unscoped ? model::Query{} : photoScope(userId);
  q.where = "id = ?" + (q.where.empty() ? std::string() : " AND " + q.where);
  q.params.insert(q.params.begin(), id);
  db::Session s(db);
  return model::selectOne<model::Photo>(s, std::move(q));
}

std::optional<std::string> photoGroup(model::Conn c, const std::optional<std::string>& tripId,
                                      const std::optional<std::string>& albumId) {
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

void requirePlaceInGroup(model::Conn c, std::string_view placeId, const std::optional<std::string>& groupId) {
  if (!groupId || !places::placeInGroup(c, placeId, *groupId)) throw http::HttpError(404, "place not found");
}

namespace {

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

http::Response photoListResponse(const std::vector<model::Photo>& rows, long long total, long long page,
                                 long long limit, const std::string& secret) {
  return pageAnswer(limit, page, total, [&](std::string& out) {
    out.reserve(rows.size() * kRowBytes + 64);
    out += '[';
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (i) out += ',';
      appendPhotoResponse(out, rows[i], secret);
    }
    out += ']';
  });
}

std::pair<long long, long long> photoPage(const http::Request& req, long long fallbackLimit) {
  long long page = http::queryInt(req, "page", 1);
  if (page < 1) page = 1;
  return {page, http::queryLimit(req, fallbackLimit, kMaxPageSize)};
}

std::pair<std::vector<model::Photo>, long long> selectPhotoPage(db::Database& db, model::Query q, long long page,
                                                                long long limit, std::string_view failure) {
  try {
    db::Session s(db);
    const long long total = model::count<model::Photo>(s, q);
    q.tail = "ORDER BY COALESCE(taken_at, created_at) DESC LIMIT ? OFFSET ?";
    q.params.emplace_back(limit);
    q.params.emplace_back(model::pageOffset(page, limit));
    return {model::select<model::Photo>(s, q), total};
  } catch (...) {
    http::failWith(500, failure);
  }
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

photo::PhotoResult processUpload(const UploadForm& up,
                                 const std::function<photo::PhotoResult(std::string_view)>& process) {
  http::BodyView bytes;
  try {
    bytes = up.form.view(up.file);
  } catch (const std::exception& e) {
    log::error("failed to read file", {{"error", e.what()}});
    throw http::HttpError(500, "failed to read file", e.what());
  }
  try {
    return process(bytes.bytes());
  } catch (const photo::TooLargeError& e) {
    throw http::HttpError(400, "image too large", e.what());
  } catch (const photo::BusyError& e) {
    throw http::HttpError(503, "busy, try again", e.what());
  } catch (const std::exception& e) {
    log::error("photo processing failed", {{"error", e.what()}});
    throw http::HttpError(500, "photo processing failed", e.what());
  }
}

model::Photo photoRow(const photo::PhotoResult& r, const std::string& userId) {
  model::Photo p;
  if (!userId.empty()) p.user_id = userId;
  p.r2_key = r.R2Key;
  p.thumbnail_key = r.ThumbnailKey;
  p.preview_key = r.PreviewKey;
  p.taken_at = r.TakenAt;
  if (r.ExifData) p.exif_data = *r.ExifData;
  p.media_type = "photo";
  if (r.Lat && r.Lng) {
    p.lat = *r.Lat;
    p.lng = *r.Lng;
  }
  return p;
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
  const std::string tripId = req.param("tripId");
  auth::RequireTripAccess(db_, req.identity, tripId, true);
  const UploadForm up = readUploadForm(req);
  // Checked before any work: a place's group never changes, so the answer cannot go stale.
  if (!up.placeId.empty()) {
    db::Session s(db_);
    requirePlaceInGroup(s, up.placeId, photoGroup(s, tripId, std::nullopt));
  }
  const photo::PhotoResult result =
      processUpload(up, [&](std::string_view bytes) { return photos_->ProcessAndUpload(bytes, tripId); });
  model::Photo row = photoRow(result, req.identity.userId);
  row.trip_id = tripId;
  if (!up.placeId.empty()) row.place_id = up.placeId;
  if (result.Lat && result.Lng && !row.place_id) row.place_id = matchPhotoToPlace(db_, tripId, row.lat, row.lng);
  try {
    db::Session s(db_);
    model::insert(s, row);
  } catch (const std::exception& e) {
    log::error("failed to save photo", {{"error", e.what()}});
    throw http::HttpError(500, "failed to save photo", e.what());
  }
  return photoUploadAnswer(row, cfg_.MediaURLSecret);
}

http::Response PhotoHandler::uploadVideo(http::Request& req) {
  const std::string tripId = req.param("tripId");
  auth::RequireTripAccess(db_, req.identity, tripId, true);
  const UploadForm up = readUploadForm(req);
  if (!up.placeId.empty()) {
    db::Session s(db_);
    requirePlaceInGroup(s, up.placeId, photoGroup(s, tripId, std::nullopt));
  }

  photo::VideoResult video;
  try {
    auto in = up.form.open(up.file);
    video = photos_->UploadVideo([&in](char* buf, std::size_t len) { return in.read(buf, len); },
                                 up.file.size, tripId, up.file.filename.value_or(""));
  } catch (const std::exception& e) {
    log::error("video upload failed", {{"error", e.what()}});
    throw http::HttpError(500, "video upload failed", e.what());
  }
  model::Photo row;
  row.trip_id = tripId;
  row.user_id = uploaderID(req);
  row.r2_key = video.key;
  row.media_type = "video";
  if (!up.placeId.empty()) row.place_id = up.placeId;
  try {
    db::Session s(db_);
    model::insert(s, row);
  } catch (const std::exception& e) {
    log::error("failed to save video record", {{"error", e.what()}});
    throw http::HttpError(500, "failed to save video record", e.what());
  }
  object out;
  out["id"] = row.id;
  out["media_type"] = "video";
  out["r2_key"] = row.r2_key;
  out["url"] = video.url;
  return http::Response::json(201, out);
}

http::Response PhotoHandler::listByTrip(http::Request& req) {
  const std::string tripId = req.param("tripId");
  auth::RequireTripAccess(db_, req.identity, tripId, false);
  const auto [page, limit] = photoPage(req, 20);
  model::Query q{"trip_id = ?", {tripId}};
  auto [rows, total] = selectPhotoPage(db_, std::move(q), page, limit, "failed to list trip photos");
  // This list does not carry the uploader or the album.
  for (auto& p : rows) {
    p.user_id.reset();
    p.album_id.reset();
  }
  return photoListResponse(rows, total, page, limit, cfg_.MediaURLSecret);
}

http::Response PhotoHandler::list(http::Request& req) {
  const auto [page, limit] = photoPage(req, 20);
  model::Query q = photoScope(req.identity.userId);
  const std::string placeId = req.queryOr("place_id");
  if (!placeId.empty()) {
    // Not a uuid: names no photo's place (PostgreSQL would refuse the comparison).
    q.where += crypto::isUuid(placeId) ? " AND place_id = ?" : " AND 1 = 0";
    if (crypto::isUuid(placeId)) q.params.emplace_back(placeId);
  }
  for (const char* column : {"country", "city"}) {
    const std::string v = req.queryOr(column);
    if (v.empty()) continue;
    q.where += std::string(" AND place_id IN (SELECT id FROM places WHERE ") + column + " = ?)";
    q.params.emplace_back(v);
  }
  auto [rows, total] = selectPhotoPage(db_, std::move(q), page, limit, "failed to list photos");
  for (auto& p : rows) p.user_id.reset();
  return photoListResponse(rows, total, page, limit, cfg_.MediaURLSecret);
}

http::Response PhotoHandler::update(http::Request& req) {
  const auto body = req.jsonObject();
  auto placeId = http::bodyText(body, "place_id");
  if (placeId && placeId->empty()) placeId.reset();  // no place: the link goes
  const std::string id = req.param("id");
  const auto photo = findPhoto(db_, req.identity.userId, id);
  if (!photo) throw photoNotFound();
  long long changed = 0;
  try {
    db::Tx tx(db_);
    if (placeId) {
      // A photo of a trip or album links to places of that group; a loose photo (its
      // uploader's alone) to places the uploader sees.
      const auto group = photoGroup(tx, photo->trip_id, photo->album_id);
      if (group) {
        requirePlaceInGroup(tx, *placeId, group);
      } else if (!places::placeVisibleByID(tx, req.identity.userId, *placeId)) {
        throw http::HttpError(404, "place not found");
      }
    }
    changed = model::exec(tx, "UPDATE photos SET place_id = ? WHERE id = ?",
                          {placeId ? model::Value(*placeId) : model::Value(nullptr), id});
    tx.commit();
  } catch (...) {
    http::failWith(500, "failed to update photo");
  }
  if (changed == 0) throw photoNotFound();
  return http::Response::json(object{{"message", "photo updated"}});
}

http::Response PhotoHandler::setLocation(http::Request& req) {
  const auto body = req.jsonObject();
  const double lng = http::bodyNumber(body, "lng").value_or(0);
  const double lat = http::bodyNumber(body, "lat").value_or(0);
  requireValidCoordinates(lat, lng);
  const std::string id = req.param("id");
  if (!findPhoto(db_, req.identity.userId, id)) throw photoNotFound();
  long long changed = 0;
  try {
    db::Session s(db_);
    changed = model::exec(s, "UPDATE photos SET lat = ?, lng = ? WHERE id = ?", {lat, lng, id});
  } catch (...) {
    http::failWith(500, "failed to update photo");
  }
  if (changed == 0) throw photoNotFound();
  return http::Response::json(object{{"message", "location updated"}});
}

http::Response PhotoHandler::remove(http::Request& req) {
  const auto photo = findPhoto(db_, req.identity.userId, req.param("id"));
  if (!photo) throw photoNotFound();
  for (const std::string* key : {&photo->r2_key, &photo->thumbnail_key, &photo->preview_key}) {
    if (key->empty()) continue;
    try {
      storage_->Delete(*key);
    } catch (const std::exception& e) {
      log::warn("failed to delete photo file", {{"key", *key}, {"error", e.what()}});
    }
  }
  try {
    db::Tx tx(db_);
    model::exec(tx, "UPDATE albums SET cover_photo_id = NULL WHERE cover_photo_id = ?", {photo->id});
    model::deleteByID<model::Photo>(tx, photo->id);
    tx.commit();
  } catch (const std::exception& e) {
    log::error("failed to delete photo", {{"error", e.what()}});
  }
  return http::Response::noContent();
}

namespace {

// A stored blob as an answer's body, holding its client's stream slot while it is sent.
class BlobBody : public http::BodySource {
 public:
  BlobBody(std::unique_ptr<storage::BlobReader> blob, http::ConcurrencyLimiter::Slot slot)
      : blob_(std::move(blob)), slot_(std::move(slot)) {}
  std::uint64_t length() const override { return blob_->info().length; }
  int fileDescriptor() const override { return blob_->fileDescriptor(); }
  std::uint64_t fileOffset() const override { return blob_->info().offset; }
  std::size_t read(char* buf, std::size_t len) override { return blob_->read(buf, len); }

 private:
  std::unique_ptr<storage::BlobReader> blob_;
  http::ConcurrencyLimiter::Slot slot_;
};

// The original's file name: a video's as uploaded (its key after the UUID and '-'), a photo's
// id; without its extension, which follows the type served.
std::string originalStem(const model::Photo& p, bool video) {
  if (!video) return p.id;
  std::string_view name = p.r2_key;
  if (const auto slash = name.rfind('/'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
  if (name.size() > 37 && crypto::isUuid(name.substr(0, 36)) && name[36] == '-') name.remove_prefix(37);
  if (const auto dot = name.rfind('.'); dot != std::string_view::npos && dot > 0) name = name.substr(0, dot);
  return std::string(name);
}

}  // namespace

http::Response PhotoHandler::serveFile(http::Request& req) {
  const std::string id = req.param("id");
  const std::string st = req.queryOr("st");
  const bool signedUrl = !st.empty() && mediasign::Verify(cfg_.MediaURLSecret, req.path, st);
  const auto photo = findPhoto(db_, req.identity.userId, id, signedUrl);
  if (!photo) throw photoNotFound();

  const std::string size = req.queryOr("size", "preview");
  std::string key = size == "thumb" ? photo->thumbnail_key : size == "original" ? photo->r2_key : photo->preview_key;
  if (key.empty()) key = photo->r2_key;

  http::ConcurrencyLimiter::Slot slot = streams_.tryAcquire(req.clientIp);
  if (!slot) throw http::HttpError(429, kTooManyDownloads);
  const auto range = parseRange(req.header("Range"));
  std::unique_ptr<storage::BlobReader> blob;
  try {
    blob = storage_->Open(key, range);
  } catch (const storage::RangeNotSatisfiable& e) {
    http::Response refused = http::Response::error(416, "range not satisfiable", "HTTP_416");
    refused.setHeader("Content-Range", "bytes */" + std::to_string(e.size()));
    refused.setHeader("Accept-Ranges", "bytes");
    setMediaHeaders(refused);
    return refused;
  } catch (const storage::Error& e) {
    log::error("failed to get file from storage", {{"key", key}, {"error", e.what()}});
    throw http::HttpError(404, "file not found", e.what());
  } catch (const std::exception& e) {
    log::error("failed to read file", {{"key", key}, {"error", e.what()}});
    throw http::HttpError(500, "failed to read file", e.what());
  }
  const storage::Fetched got = blob->info();
  http::Response res;
  res.source = std::make_shared<BlobBody>(std::move(blob), std::move(slot));
  // The type the blob was stored with, fixed by what the row is: never one a name suggests.
  const bool video = photo->media_type == "video";
  res.setHeader("Content-Type", video ? "video/mp4" : "image/jpeg");
  setMediaHeaders(res);
  if (key == photo->r2_key) res.setHeader("Content-Disposition", inlineDisposition(originalStem(*photo, video), video ? "mp4" : "jpg"));
  res.setHeader("Cache-Control", "private, max-age=86400");
  res.setHeader("Accept-Ranges", "bytes");
  if (range) {
    res.status = 206;
    res.setHeader("Content-Range", "bytes " + std::to_string(got.offset) + "-" +
                                       std::to_string(got.offset + got.length - 1) + "/" +
                                       std::to_string(got.totalSize));
  }
  return res;
}

}  // namespace wl::handler
