#pragma once
// Tools on outside services: place search (Google with Nominatim as fallback), lodging and
// nearby search (Google, nearby answers cached 30 minutes), map-link resolution, country
// backfill by reverse geocoding, the distance table and public-transport directions.
// Google calls read the current key from Config on every request. One object serves all
// threads; its only state is the nearby cache, which guards itself.
#include "handler/deps.hpp"
#include "http/request.hpp"
#include "http/response.hpp"
#include "outside/nearby_cache.hpp"

namespace wl::handler {

class UtilHandler {
 public:
  explicit UtilHandler(Deps& deps) : db_(deps.db), cfg_(deps.cfg), clock_(deps.clock), pause_(deps.pause) {}

  http::Response searchPlace(http::Request& req);
  http::Response searchAccommodation(http::Request& req);
  http::Response searchNearby(http::Request& req);
  http::Response resolveURL(http::Request& req);
  http::Response backfillPlaces(http::Request& req);
  http::Response distanceMatrix(http::Request& req);
  http::Response transitDirections(http::Request& req);

 private:
  db::Database& db_;
  Config& cfg_;
  const Clock& clock_;
  std::function<void(std::chrono::milliseconds)> pause_;
  outside::NearbyCache nearby_;
};

}  // namespace wl::handler
