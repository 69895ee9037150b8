#pragma once
// Loopback stand-ins for the outside services (Google Places, Google Routes, Nominatim, the
// image host behind a Google photo). Each is a real HTTP server on 127.0.0.1 with the
// service's paths; a test scripts the answer per path (status and body, a slow answer, a
// garbage body) and reads back what the server sent. Unscripted paths answer 599, so a call a
// test did not expect shows in its assertions. Scripts and records are guarded, so requests
// may arrive on any server thread.
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "http/request.hpp"
#include "http/response.hpp"
#include "support/router_server.hpp"

namespace wl::test {

class StandIn {
 public:
  struct Seen {
    std::string method;
    std::string target;  // path and query as sent
    std::string body;
    HeaderList headers;
    std::string header(const std::string& name) const;
  };
  using Script = std::function<http::Response(const Seen&)>;

  // `routes`: (method, pattern) pairs the service answers, patterns as the router takes them.
  explicit StandIn(const std::vector<std::pair<std::string, std::string>>& routes);

  // Answers every request to `pattern` with `status` and `body` (after `delay`).
  void answer(const std::string& pattern, int status, std::string body,
              std::chrono::milliseconds delay = std::chrono::milliseconds(0),
              std::string contentType = "application/json");
  void answerWith(const std::string& pattern, Script script);

  // Requests that reached `pattern`, in arrival order.
  std::vector<Seen> seen(const std::string& pattern) const;
  std::size_t calls(const std::string& pattern) const { return seen(pattern).size(); }
  std::string baseUrl() const { return "http://127.0.0.1:" + std::to_string(server_.port()); }

 private:
  http::Response dispatch(const std::string& pattern, http::Request& req);

  RouterServer server_;
  mutable std::mutex mu_;
  std::map<std::string, Script> scripts_;
  std::map<std::string, std::vector<Seen>> seen_;
};

// The paths of each service.
inline constexpr const char* kPlacesText = "/v1/places:searchText";
inline constexpr const char* kPlacesNearby = "/v1/places:searchNearby";
inline constexpr const char* kPlacesPhotoMedia = "/v1/places/:place/photos/:photo/media";
inline constexpr const char* kImage = "/image/:name";
inline constexpr const char* kRouteMatrix = "/distanceMatrix/v2:computeRouteMatrix";
inline constexpr const char* kComputeRoutes = "/directions/v2:computeRoutes";
inline constexpr const char* kNominatimSearch = "/search";
inline constexpr const char* kNominatimReverse = "/reverse";

// Google Places with the photo image host on the same port.
inline std::vector<std::pair<std::string, std::string>> googlePlacesRoutes() {
  return {{"POST", kPlacesText}, {"POST", kPlacesNearby}, {"GET", kPlacesPhotoMedia}, {"GET", kImage}};
}
inline std::vector<std::pair<std::string, std::string>> googleRoutesRoutes() {
  return {{"POST", kRouteMatrix}, {"POST", kComputeRoutes}};
}
inline std::vector<std::pair<std::string, std::string>> nominatimRoutes() {
  return {{"GET", kNominatimSearch}, {"GET", kNominatimReverse}};
}

}  // namespace wl::test
