#pragma once
// A place's Google photo, fetched with the server's key (which never leaves the server): first
// the short-lived image address, then the image. Nothing is cached here. One blocking call of
// at most twice 20 seconds; thread-safe, no shared state.
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "outside/place_search.hpp"

namespace wl::outside {

struct PlacePhoto {
  std::string bytes;
  std::string contentType;  // the upstream raster image type, else application/octet-stream; empty when none given
};

// Errors carry the status the photo route answers: 500 "place photo key missing" without a
// key; 400 "invalid photo name" unless `photoName` has the shape "places/<id>/photos/<id>";
// 502 when Google or the image host fails or answers otherwise than 200.
Result<PlacePhoto> fetchPlacePhoto(const GooglePlacesApi& api, std::string_view photoName);

// Exposed for tests: the shape check above, and the type answered for an upstream type.
bool isPlacePhotoName(std::string_view name);
std::string imageType(const std::string& upstreamType);

}  // namespace wl::outside
