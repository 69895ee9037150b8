// The place photo proxy: the browser asks for a place's Google photo and the server fetches
// it (outside/place_photo.hpp); the browser keeps the image for a day.
#include "handler/media_answer.hpp"
#include "handler/place.hpp"
#include "handler/error_answer.hpp"
#include "mediasign/mediasign.hpp"
#include "outside/place_photo.hpp"
#include "places/places.hpp"

namespace wl::handler {

http::Response PlaceHandler::servePhoto(http::Request& req) {
  const std::string st = req.queryOr("st");
  const bool signedLink = !st.empty() && mediasign::Verify(cfg_.MediaURLSecret, req.path, st);
  const std::string name = orFail(places::placePhotoName(db_, req.identity, req.param("id"), signedLink));
  outside::PlacePhoto photo = orFail(outside::fetchPlacePhoto({cfg_.GooglePlacesURL, cfg_.googlePlacesKey()}, name));
  http::Response res;
  res.setHeader("Cache-Control", "public, max-age=86400");
  if (!photo.contentType.empty()) res.setHeader("Content-Type", photo.contentType);
  setMediaHeaders(res);
  res.body = std::move(photo.bytes);
  return res;
}

}  // namespace wl::handler
