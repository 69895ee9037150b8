/*
 * Sends JSON requests to Google's Routes service and decodes the answers into plain structs. Both
 * public calls build a body, hand it to post with a field mask, and give the answer text to a
 * decoder. Transport errors, statuses other than 200 and decoding exceptions all end up in the
 * result's `error`, so callers test that before using the elements or routes.
 */
#include "outside/google_routes.hpp"

#include <boost/json/array.hpp>
#include <charconv>
#include <cstdio>

#include "core/json_text.hpp"
#include "outside/http_client.hpp"
#include "outside/json_read.hpp"
#include "outside/url_text.hpp"

namespace wl::outside {
namespace {

namespace jr = json_read;
using boost::json::array;
using boost::json::object;

constexpr std::size_t kMaxAnswerBytes = 4 << 20;
// A named empty array, so the loop over a leg's steps can bind to it by reference when the leg has
// none.
const array kNoSteps;

// At most `n` characters (UTF-8 code points) of `s`.
std::string firstChars(std::string_view s, std::size_t n) {
  // Each round takes one byte and then the continuation bytes (10xxxxxx) after it, so a character
  // is never cut in half. A two-byte letter with n = 1 moves i to 2.
  std::size_t i = 0;
  for (std::size_t count = 0; i < s.size() && count < n; ++count) {
    ++i;
    while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
  }
  return std::string(s.substr(0, i));
}

object latLng(LatLng p) { return {{"latLng", object{{"latitude", p.lat}, {"longitude", p.lng}}}}; }

// POSTs `body`; the answer body, or the error text made with `what` for a status other than 200.
std::optional<std::string> post(const GoogleRoutesApi& api, std::string_view path, std::string_view fieldMask,
                                const object& body, std::string_view what, std::string& answer) {
  Request req;
  req.service = "google_routes";
  req.method = "POST";
  req.url = joinUrl(api.baseUrl, path);
  req.headers = {{"Content-Type", "application/json"}, {"X-Goog-Api-Key", api.key}, {"X-Goog-FieldMask", std::string(fieldMask)}};
  req.body = serializeJson(body);
  req.timeout = api.timeout;
  req.maxBodyBytes = kMaxAnswerBytes;
  // With this set, fetch returns what has arrived when the body passes the cap or the transfer
  // breaks off, so an error status can still be reported with the start of its text.
  req.keepPartialBody = true;
  req.cancelled = api.cancelled;
  try {
    Response res = fetch(req);
    if (res.status != 200) {
      // Only the first 300 characters are quoted, to keep a long error page out of logs and
      // messages.
      return std::string(what) + " returned " + std::to_string(res.status) + ": " + firstChars(res.body, 300);
    }
    answer = std::move(res.body);
    return std::nullopt;
  } catch (const std::exception& e) {
    // fetch reports its failures by throwing; here they become the same kind of error text as a
    // bad status.
    return std::string(e.what());
  }
}

std::string nameOf(const object& o, std::string_view key) {
  const object* inner = jr::object(o, key);
  return inner ? jr::text(*inner, "name") : std::string();
}

// Turns the walking seconds gathered so far into one WALK step and resets the sum, so calling it
// again adds nothing. Minutes round up: 61 s gives (61 + 59) / 60 = 2.
void flushWalk(std::vector<TransitStep>& steps, long long& walkSec) {
  if (walkSec <= 0) return;
  TransitStep s;
  s.mode = "WALK";
  s.walk_min = (walkSec + 59) / 60;
  steps.push_back(std::move(s));
  walkSec = 0;
}

}  // namespace

object toJson(const TransitStep& s) {
  object o;
  o["mode"] = s.mode;
  if (!s.line.empty()) o["line"] = s.line;
  if (!s.headsign.empty()) o["headsign"] = s.headsign;
  if (!s.from_stop.empty()) o["from_stop"] = s.from_stop;
  if (!s.to_stop.empty()) o["to_stop"] = s.to_stop;
  if (!s.departure.empty()) o["departure"] = s.departure;
  if (!s.arrival.empty()) o["arrival"] = s.arrival;
  if (s.stop_count != 0) o["stop_count"] = s.stop_count;
  if (s.walk_min != 0) o["walk_min"] = s.walk_min;
  return o;
}

object toJson(const TransitRoute& r) {
  array steps;
  for (const auto& s : r.steps) steps.push_back(toJson(s));
  return {{"duration_min", r.duration_min}, {"distance_meters", r.distance_meters}, {"steps", std::move(steps)}};
}

// The whole text must be digits once the "s" is gone: "1.5s" stops at the point and gives 0, as do
// "s" alone and a number too large for long long. Callers therefore can't tell an unreadable
// duration from a real zero.
long long parseGoogleDuration(std::string_view text) {
  if (!text.empty() && text.back() == 's') text.remove_suffix(1);
  long long v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  return ec == std::errc() && end == text.data() + text.size() && !text.empty() ? v : 0;
}

std::vector<MatrixElement> matrixFromAnswer(std::string_view body) {
  const boost::json::value doc = jr::parse(body);
  std::vector<MatrixElement> out;
  for (const auto& v : jr::asArray(doc, "answer")) {
    const object& e = jr::asObject(v, "answer[]");
    MatrixElement m;
    // Elements stay in the order of the answer, which needn't follow the points; the two indexes
    // say which pair each one belongs to.
    m.OriginIndex = jr::integer(e, "originIndex");
    m.DestinationIndex = jr::integer(e, "destinationIndex");
    m.DurationSec = parseGoogleDuration(jr::text(e, "duration"));
    m.DistanceMeters = jr::integer(e, "distanceMeters");
    m.OK = jr::text(e, "condition") == "ROUTE_EXISTS";
    out.push_back(m);
  }
  return out;
}

std::vector<TransitRoute> routesFromAnswer(std::string_view body) {
  const boost::json::value doc = jr::parse(body);
  std::vector<TransitRoute> out;
  const array* routes = jr::array(jr::asObject(doc, "answer"), "routes");
  if (!routes) return out;
  for (const auto& rv : *routes) {
    const object& r = jr::asObject(rv, "routes[]");
    TransitRoute route;
    // Route minutes round down, unlike walking minutes: 119 s gives 1.
    route.duration_min = parseGoogleDuration(jr::text(r, "duration")) / 60;
    route.distance_meters = jr::integer(r, "distanceMeters");
    if (const array* legs = jr::array(r, "legs")) {
      for (const auto& lv : *legs) {
        // Counted per leg, so walks at the end of one leg and the start of the next stay separate
        // steps.
        long long walkSec = 0;
        const array* steps = jr::array(jr::asObject(lv, "legs[]"), "steps");
        for (const auto& sv : steps ? *steps : kNoSteps) {
          const object& s = jr::asObject(sv, "steps[]");
          const object* td = jr::object(s, "transitDetails");
          // Any step without transit details counts as walking. Google splits a walk into many
          // small steps, so they are summed here and written out as one.
          if (!td) {
            walkSec += parseGoogleDuration(jr::text(s, "staticDuration"));
            continue;
          }
          // The walk must go in before the ride it leads to. Walks of 40 s and 50 s before a bus
          // give one WALK step of (90 + 59) / 60 = 2 minutes, then the bus.
          flushWalk(route.steps, walkSec);
          TransitStep step;
          const object* line = jr::object(*td, "transitLine");
          if (line) {
            if (const object* vehicle = jr::object(*line, "vehicle")) step.mode = jr::text(*vehicle, "type");
            step.line = jr::text(*line, "name");
          }
          step.headsign = jr::text(*td, "headsign");
          if (const object* sd = jr::object(*td, "stopDetails")) {
            step.from_stop = nameOf(*sd, "departureStop");
            step.to_stop = nameOf(*sd, "arrivalStop");
            step.departure = jr::text(*sd, "departureTime");
            step.arrival = jr::text(*sd, "arrivalTime");
          }
          step.stop_count = jr::integer(*td, "stopCount");
          route.steps.push_back(std::move(step));
        }
        // Writes the walk after the last ride, which no later ride would flush.
        flushWalk(route.steps, walkSec);
      }
    }
    out.push_back(std::move(route));
  }
  return out;
}

MatrixResult RouteMatrixMode(const GoogleRoutesApi& api, const std::vector<LatLng>& points, std::string_view mode) {
  MatrixResult out;
  // Checked before anything is sent, so too many points cost no request.
  if (points.size() > kMatrixMaxPoints) {
    out.error = "route matrix supports at most 25 points, got " + std::to_string(points.size());
    return out;
  }
  array waypoints;
  for (const auto& p : points) waypoints.push_back(object{{"waypoint", object{{"location", latLng(p)}}}});
  // The same list serves as origins and destinations, so both indexes in the answer refer to
  // `points`, and n points ask for n × n elements: 25 give 625.
  object body{{"origins", waypoints}, {"destinations", waypoints}, {"travelMode", mode}};
  // Google accepts a routing preference for motor vehicles only; sending it with WALK or BICYCLE
  // would make the request fail.
  if (mode == "DRIVE") body["routingPreference"] = "TRAFFIC_AWARE";
  std::string answer;
  // Google returns only the fields named in the mask. A field newly read in matrixFromAnswer must
  // be added here too, or it stays absent.
  out.error = post(api, "/distanceMatrix/v2:computeRouteMatrix", "originIndex,destinationIndex,duration,distanceMeters,condition",
                   body, "route matrix", answer);
  if (out.error) return out;
  try {
    out.elements = matrixFromAnswer(answer);
  } catch (const std::exception& e) {
    out.error = std::string("route matrix decode: ") + e.what();
  }
  return out;
}

TransitResult TransitDirections(const GoogleRoutesApi& api, std::string_view departureTime, LatLng origin,
                                LatLng destination) {
  object body{{"origin", object{{"location", latLng(origin)}}},
              {"destination", object{{"location", latLng(destination)}}},
              {"travelMode", "TRANSIT"},
              {"computeAlternativeRoutes", true}};
  // Left out when empty, in which case Google takes the time of the request as the departure.
  if (!departureTime.empty()) body["departureTime"] = departureTime;
  TransitResult out;
  std::string answer;
  // The mask must cover what routesFromAnswer reads; transitDetails brings the line, stops, times
  // and stop count with it.
  out.error = post(api, "/directions/v2:computeRoutes",
                   "routes.duration,routes.distanceMeters,routes.legs.steps.travelMode,routes.legs.steps.staticDuration,"
                   "routes.legs.steps.transitDetails",
                   body, "transit directions", answer);
  if (out.error) return out;
  // The decoder throws on an answer of the wrong shape; catching it here keeps the promise that
  // failures come back as text.
  try {
    out.routes = routesFromAnswer(answer);
  } catch (const std::exception& e) {
    out.error = std::string("transit decode: ") + e.what();
  }
  return out;
}

}  // namespace wl::outside
