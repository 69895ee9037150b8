#pragma once
// The Google Routes client: route matrices (walk, drive, bicycle) and public-transport route
// computation. Each call is one blocking request of at most 15 seconds reading at most 4 MiB;
// `cancelled`, when given, is polled and aborts the call (the caller's request went away).
// Failures come back as error texts, never as exceptions. Thread-safe.
#include <boost/json/object.hpp>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wl::outside {

struct LatLng {
  double lat = 0;
  double lng = 0;
};

struct MatrixElement {
  long long OriginIndex = 0;
  long long DestinationIndex = 0;
  long long DurationSec = 0;
  long long DistanceMeters = 0;
  bool OK = false;  // a route exists
};

// One step of a transit route; the JSON form leaves out empty and zero fields except mode.
struct TransitStep {
  std::string mode;
  std::string line;
  std::string headsign;
  std::string from_stop;
  std::string to_stop;
  std::string departure;
  std::string arrival;
  long long stop_count = 0;
  long long walk_min = 0;
};

struct TransitRoute {
  long long duration_min = 0;
  long long distance_meters = 0;
  std::vector<TransitStep> steps;
};

boost::json::object toJson(const TransitStep& s);
boost::json::object toJson(const TransitRoute& r);

struct GoogleRoutesApi {
  std::string baseUrl;
  std::string key;
  std::function<bool()> cancelled;  // may be empty
  std::chrono::milliseconds timeout{15000};
};

inline constexpr std::size_t kMatrixMaxPoints = 25;

// "123s" → 123: one trailing "s" dropped, the rest read as a decimal integer; 0 if unreadable.
long long parseGoogleDuration(std::string_view text);

struct MatrixResult {
  std::vector<MatrixElement> elements;
  std::optional<std::string> error;
};
// Every origin to every destination over `points` (at most 25) in Google travel mode
// `mode` ("WALK", "DRIVE", "BICYCLE").
MatrixResult RouteMatrixMode(const GoogleRoutesApi& api, const std::vector<LatLng>& points, std::string_view mode);

struct TransitResult {
  std::vector<TransitRoute> routes;
  std::optional<std::string> error;
};
// Public-transport routes between two points, alternatives included; `departureTime` is sent
// unchanged when not empty.
TransitResult TransitDirections(const GoogleRoutesApi& api, std::string_view departureTime, LatLng origin,
                                LatLng destination);

// The decoders behind the two calls (exposed for tests); throw json_read::DecodeError.
std::vector<MatrixElement> matrixFromAnswer(std::string_view body);
std::vector<TransitRoute> routesFromAnswer(std::string_view body);

}  // namespace wl::outside
