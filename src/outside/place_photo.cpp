#include "outside/place_photo.hpp"

#include <boost/json.hpp>

#include "outside/http_client.hpp"
#include "outside/json_read.hpp"
#include "outside/url_text.hpp"

namespace wl::outside {

namespace {

constexpr std::chrono::seconds kPhotoTimeout{20};
// The image is held whole before it is answered; Google serves 400-pixel images far below this.
constexpr std::size_t kPhotoMaxBytes = 16 << 20;

wl::Error status(int code, std::string message, std::string cause = {}) {
  wl::Error e = wl::failure(std::move(message), std::move(cause));
  e.kind = code == 400 ? ErrorKind::invalid : code == 502 ? ErrorKind::unavailable : ErrorKind::failure;
  e.status = code;
  return e;
}

wl::Error badAnswer(std::string_view what, const Response& r) {
  return status(502, std::string(what) + " returned " + std::to_string(r.status) + ": " + r.body.substr(0, 512));
}

// Resource names are path segments ("places/…/photos/…"); anything that would change the URL's
// shape (query, fragment, white space, control characters) cannot be one.
bool usableInPath(std::string_view name) {
  for (unsigned char c : name) {
    if (c <= ' ' || c == 0x7F || c == '?' || c == '#' || c == '\\') return false;
  }
  return true;
}

// The short-lived address of the image, asked of Google with the key.
Result<std::string> photoAddress(const GooglePlacesApi& api, std::string_view photoName) {
  Request ask;
  ask.url = joinUrl(api.baseUrl, "/v1/" + std::string(photoName) + "/media?maxWidthPx=400&skipHttpRedirect=true");
  ask.headers = {{"X-Goog-Api-Key", api.key}};
  ask.timeout = kPhotoTimeout;
  ask.maxBodyBytes = 1 << 20;
  Response meta;
  try {
    meta = fetch(ask);
  } catch (const std::exception& e) {
    return status(502, "failed to fetch place photo", e.what());
  }
  if (meta.status != 200) return badAnswer("google photo", meta);
  std::string uri;
  try {
    const boost::json::value doc = json_read::parse(meta.body);
    uri = json_read::text(json_read::asObject(doc, "answer"), "photoUri");
  } catch (const std::exception& e) {
    return status(502, "failed to decode place photo response", e.what());
  }
  if (uri.empty()) return status(502, "google photo returned empty URI");
  if (!usableInPath(uri)) return status(500, "failed to build proxied photo request", "unusable photo URI");
  return uri;
}

}  // namespace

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

// A raster image type passes; anything else (a document, a script, SVG) goes out as bytes.
std::string imageType(const std::string& type) {
  std::string lower;
  for (char c : type) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const bool raster = lower.rfind("image/", 0) == 0 && lower.find("svg") == std::string::npos &&
                      lower.find_first_of("\r\n") == std::string::npos;
  return raster ? type : "application/octet-stream";
}

Result<PlacePhoto> fetchPlacePhoto(const GooglePlacesApi& api, std::string_view photoName) {
  if (api.key.empty()) return status(500, "place photo key missing");
  if (!isPlacePhotoName(photoName)) return status(400, "invalid photo name");
  auto uri = photoAddress(api, photoName);
  if (!uri) return std::move(uri).error();

  Request get;
  get.url = *uri;
  get.timeout = kPhotoTimeout;
  get.maxBodyBytes = kPhotoMaxBytes;
  Response image;
  try {
    image = fetch(get);
  } catch (const std::exception& e) {
    return status(502, "failed to fetch proxied photo", e.what());
  }
  if (image.status != 200) return badAnswer("proxied photo", image);
  PlacePhoto out;
  if (const std::string type = image.contentType(); !type.empty()) out.contentType = imageType(type);
  out.bytes = std::move(image.body);
  return out;
}

}  // namespace wl::outside
