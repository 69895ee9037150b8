// The place photo proxy: the browser asks for a place's Google photo and the server fetches
// it with its own key (which never leaves the server), first the short-lived image address,
// then the image. Nothing is cached here; the browser keeps the image for a day.
#include <boost/json.hpp>

#include "handler/media_answer.hpp"
#include "handler/place.hpp"
#include "http/http_error.hpp"
#include "mediasign/mediasign.hpp"
#include "model/place.hpp"
#include "outside/http_client.hpp"
#include "outside/json_read.hpp"
#include "outside/url_text.hpp"
#include "places/place_scope.hpp"

namespace wl::handler {

namespace {

using http::HttpError;

constexpr std::chrono::seconds kPhotoTimeout{20};
// The image is held whole before it is answered; Google serves 400-pixel images far below this.
constexpr std::size_t kPhotoMaxBytes = 16 << 20;

std::string firstBytes(const std::string& s, std::size_t n) { return s.substr(0, n); }

// Resource names are path segments ("places/…/photos/…"); anything that would change the URL's
// shape (query, fragment, white space, control characters) cannot be one.
bool usableInPath(std::string_view name) {
  for (unsigned char c : name) {
    if (c <= ' ' || c == 0x7F || c == '?' || c == '#' || c == '\\') return false;
  }
  return true;
}

// Only the shape the Places API gives, "places/<id>/photos/<id>": the request carries the
// server's key, so a stored name must not steer it to any other path on that host.
bool isPlacePhotoName(std::string_view name) {
  auto idChar = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  };
  auto id = [&](std::string_view prefix) {
    if (name.substr(0, prefix.size()) != prefix) return false;
    name.remove_prefix(prefix.size());
    std::size_t n = 0;
    while (n < name.size() && idChar(name[n])) ++n;
    name.remove_prefix(n);
    return n > 0;
  };
  return id("places/") && id("/photos/") && name.empty();
}

// The upstream type when it names a raster image; anything else (a document, a script, SVG)
// goes out as plain bytes.
std::string imageType(const std::string& type) {
  std::string lower;
  for (char c : type) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const bool raster = lower.rfind("image/", 0) == 0 && lower.find("svg") == std::string::npos &&
                      lower.find_first_of("\r\n") == std::string::npos;
  return raster ? type : "application/octet-stream";
}

}  // namespace

http::Response PlaceHandler::servePhoto(http::Request& req) {
  const std::string placeId = req.param("id");
  std::optional<model::Place> place;
  {
    db::Session s(db_);
    place = model::findByID<model::Place>(s, placeId);
    if (!place) throw HttpError(404, "place not found");
    const std::string st = req.queryOr("st");
    const bool signedFor = !st.empty() && mediasign::Verify(cfg_.MediaURLSecret, req.path, st);
    if (!signedFor && !places::PlaceVisibleTo(s, req.identity.userId, *place)) throw HttpError(404, "place not found");
  }
  const auto* nameValue = place->metadata.if_contains("google_photo_name");
  if (!nameValue || !nameValue->is_string() || nameValue->get_string().empty()) {
    throw HttpError(404, "place photo not found");
  }
  const std::string photoName(nameValue->get_string());
  const std::string key = cfg_.googlePlacesKey();
  if (key.empty()) throw HttpError(500, "place photo key missing");
  if (!isPlacePhotoName(photoName)) throw HttpError(400, "invalid photo name");

  outside::Request ask;
  ask.url = outside::joinUrl(cfg_.GooglePlacesURL, "/v1/" + photoName + "/media?maxWidthPx=400&skipHttpRedirect=true");
  ask.headers = {{"X-Goog-Api-Key", key}};
  ask.timeout = kPhotoTimeout;
  ask.maxBodyBytes = 1 << 20;
  outside::Response meta;
  try {
    meta = outside::fetch(ask);
  } catch (const std::exception&) {
    http::failWith(502, "failed to fetch place photo");
  }
  if (meta.status != 200) {
    throw HttpError(502, "google photo returned " + std::to_string(meta.status) + ": " + firstBytes(meta.body, 512));
  }
  std::string photoUri;
  try {
    const boost::json::value doc = outside::json_read::parse(meta.body);
    photoUri = outside::json_read::text(outside::json_read::asObject(doc, "answer"), "photoUri");
  } catch (const std::exception&) {
    http::failWith(502, "failed to decode place photo response");
  }
  if (photoUri.empty()) throw HttpError(502, "google photo returned empty URI");
  if (!usableInPath(photoUri)) throw HttpError(500, "failed to build proxied photo request", "unusable photo URI");

  outside::Request get;
  get.url = photoUri;
  get.timeout = kPhotoTimeout;
  get.maxBodyBytes = kPhotoMaxBytes;
  outside::Response image;
  try {
    image = outside::fetch(get);
  } catch (const std::exception&) {
    http::failWith(502, "failed to fetch proxied photo");
  }
  if (image.status != 200) {
    throw HttpError(502, "proxied photo returned " + std::to_string(image.status) + ": " + firstBytes(image.body, 512));
  }
  http::Response res;
  res.setHeader("Cache-Control", "public, max-age=86400");
  if (const std::string type = image.contentType(); !type.empty()) res.setHeader("Content-Type", imageType(type));
  setMediaHeaders(res);
  res.body = std::move(image.body);
  return res;
}

}  // namespace wl::handler
