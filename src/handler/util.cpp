/*
 * Answers the tool routes by checking the parameters, calling an outside service and shaping its
 * result as JSON. Place search falls back from Google to Nominatim, while the lodging, nearby and
 * transit routes stop when no Google key is set. Nearby answers pass through a cache shared by all
 * requests. The backfill is the one route here that writes to the database, working through its
 * places one by one within the request.
 */
#include "handler/util.hpp"

#include <boost/json.hpp>
#include <cmath>
#include <cstdlib>

#include "core/log.hpp"
#include "db/statistics.hpp"
#include "http/body_fields.hpp"
#include "http/http_error.hpp"
#include "http/query_params.hpp"
#include "model/place.hpp"
#include "outside/distance_table.hpp"
#include "outside/google_routes.hpp"
#include "outside/http_client.hpp"
#include "outside/link_resolver.hpp"
#include "outside/nominatim.hpp"
#include "outside/place_search.hpp"
#include "places/place_address.hpp"

namespace wl::handler {

namespace {

using boost::json::array;
using boost::json::object;
using http::HttpError;
using http::queryDouble;
using http::queryInt;

// The wait of 1.1 seconds between two lookups in backfillPlaces, which keeps them below one a
// second.
constexpr std::chrono::milliseconds kBackfillPace{1100};

// A coordinate parameter that must read whole as a finite decimal within ±`bound`.
std::optional<double> coordinate(const std::string& text, double bound) {
  // strtod stops at the first character it cannot use, so `end` must reach the end of the text:
  // "48.85abc" is refused. It also accepts "nan" and "inf", hence the isfinite test. The bound
  // itself is allowed: with 90, "90" passes and "90.1" does not.
  const char* begin = text.c_str();
  char* end = nullptr;
  const double v = std::strtod(begin, &end);
  if (text.empty() || end != begin + text.size() || !std::isfinite(v) || std::fabs(v) > bound) return std::nullopt;
  return v;
}

// A number or text of a request body; 400 "invalid request body" when present with another kind.
double bodyNumber(const object& o, std::string_view key) { return http::bodyNumber(o, key).value_or(0); }
std::string bodyText(const object& o, std::string_view key) { return http::bodyText(o, key).value_or(""); }
// An absent object reads as an empty one, whose coordinates then read as 0 and 0;
// transitDirections relies on this to report a missing origin or destination.
object bodyObjectOrEmpty(const object& o, std::string_view key) { return http::bodyObject(o, key).value_or(object{}); }

http::Response notConfigured(std::string_view what) {
  return http::Response::error(
      503, std::string(what) + " requires a Google Places API key (set it in backend settings)", "NOT_CONFIGURED");
}

// The "points" of a distance-table body; 400 "invalid request body" for any other shape.
std::vector<outside::NamedPoint> pointsOf(const object& body) {
  // An absent or null list gives no points rather than an error here; distanceMatrix then refuses
  // it by its count. A point without `lat` or `lng` gets 0 for it.
  std::vector<outside::NamedPoint> points;
  const auto* v = body.if_contains("points");
  if (!v || v->is_null()) return points;
  if (!v->is_array()) throw HttpError(400, "invalid request body");
  for (const auto& pv : v->get_array()) {
    if (!pv.is_object()) throw HttpError(400, "invalid request body");
    const object& p = pv.get_object();
    points.push_back({bodyText(p, "name"), {bodyNumber(p, "lat"), bodyNumber(p, "lng")}});
  }
  return points;
}

}  // namespace

// Google is asked first when a key is set, and its answer is used only if it has at least one
// place. An error or an empty result leads on to Nominatim, so without debug the caller is not
// told which service answered.
http::Response UtilHandler::searchPlace(http::Request& req) {
  const std::string q = req.queryOr("q");
  if (q.empty()) throw HttpError(400, "q is required");
  const long long limit = std::min<long long>(queryInt(req, "limit", 5), 10);
  const bool debug = req.queryOr("debug") == "1";
  const std::string key = cfg_.googlePlacesKey();
  if (!key.empty()) {
    const outside::PlaceSearch google = outside::searchGoogle({cfg_.GooglePlacesURL, key}, q, limit);
    if (!google.error && !google.places.empty()) return http::Response::json(object{{"data", toJson(google.places)}});
    // With debug=1 the Google error is the answer and Nominatim is not asked, although "fallback"
    // names it. An empty Google result without an error still goes on to the fallback.
    if (google.error && debug) {
      return http::Response::json(object{{"fallback", "nominatim"}, {"google_error", *google.error}});
    }
  } else if (debug) {
    return http::Response::json(object{{"fallback", "nominatim"},
                                       {"google_error", "no API key configured"},
                                       {"key_length", 0},
                                       {"key_preview", ""}});
  }
  return http::Response::json(object{{"data", toJson(outside::searchNominatim(cfg_.NominatimURL, q, limit))}});
}

// Has no fallback: without a key, or when Google fails, the request ends in an error.
http::Response UtilHandler::searchAccommodation(http::Request& req) {
  const std::string destination = req.queryOr("destination");
  if (destination.empty()) throw HttpError(400, "destination is required");
  const std::string key = cfg_.googlePlacesKey();
  if (key.empty()) throw HttpError(500, "Google Places API key not configured");
  const long long limit = std::min<long long>(queryInt(req, "limit", 5), 10);
  // The destination becomes part of the search text, so "Lisbon" is sent as "lodging Lisbon".
  // Missing coordinates are passed as 0 and a missing radius as 12000.
  const outside::PlaceSearch found =
      outside::searchGoogleTextBias({cfg_.GooglePlacesURL, key}, "lodging " + destination, limit, "lodging",
                                    queryDouble(req, "lat", 0), queryDouble(req, "lng", 0),
                                    queryDouble(req, "radius", 12000));
  if (found.error) {
    log::error("accommodation search failed", {{"error", *found.error}, {"destination", destination}});
    throw HttpError(502, "search failed: " + *found.error);
  }
  // The two dates are only echoed to the caller; they play no part in the search.
  return http::Response::json(object{{"checkin", req.queryOr("checkin")},
                                     {"checkout", req.queryOr("checkout")},
                                     {"data", toJson(found.places)},
                                     {"destination", destination}});
}

// Checks run from the caller's input to the server's setup, then the cache, then Google. The key
// is required even for an answer already cached, so removing it stops this route at once.
http::Response UtilHandler::searchNearby(http::Request& req) {
  const std::string latText = req.queryOr("lat"), lngText = req.queryOr("lng"), type = req.queryOr("type");
  if (latText.empty() || lngText.empty() || type.empty()) throw HttpError(400, "lat, lng, and type are required");
  const auto lat = coordinate(latText, 90);
  if (!lat) throw HttpError(400, "invalid lat");
  const auto lng = coordinate(lngText, 180);
  if (!lng) throw HttpError(400, "invalid lng");
  // Out-of-range values are pulled to the nearest bound, not refused: 0 becomes 1 and 9000 becomes
  // 5000.
  const long long radius = std::clamp<long long>(queryInt(req, "radius", 1000), 1, 5000);
  const std::string key = cfg_.googlePlacesKey();
  if (key.empty()) throw HttpError(500, "Google Places API key not configured");
  const std::string googleType = outside::googleTypeForCategory(type);
  const long long limit = std::clamp<long long>(queryInt(req, "limit", 10), 1, 20);

  // Built from the clamped values and the translated type, so requests that lead to the same
  // search share an entry: radius 6000 and 9000 both count as 5000. No lock spans the lookup and
  // the later put, so two requests missing together both ask Google.
  const std::string cacheKey = outside::nearbyCacheKey(*lat, *lng, googleType, radius, limit);
  if (auto cached = nearby_.get(cacheKey, clock_.now())) {
    return http::Response::json(object{{"cached", true}, {"data", toJson(*cached)}});
  }
  outside::PlaceSearch found = outside::searchGoogleNearby({cfg_.GooglePlacesURL, key}, googleType, limit, *lat, *lng,
                                                           static_cast<double>(radius));
  // A failure leaves before the put, so it is not cached and the next request tries again.
  if (found.error) {
    log::error("Google Nearby Search failed",
               {{"error", *found.error}, {"lat", *lat}, {"lng", *lng}, {"type", googleType}});
    throw HttpError(502, "nearby search failed: " + *found.error);
  }
  // The JSON has to be made first, because the next line moves the places into the cache.
  array data = toJson(found.places);
  nearby_.put(cacheKey, std::move(found.places), clock_.now());
  return http::Response::json(object{{"data", std::move(data)}});
}

http::Response UtilHandler::resolveURL(http::Request& req) {
  const std::string url = req.queryOr("url");
  if (url.empty()) throw HttpError(400, "url is required");
  outside::ResolvedLink link;
  try {
    link = outside::resolveLink(url, cfg_.FetchAllowPrivate);
  } catch (const std::exception& e) {
    // A refused private address answers exactly like an unreachable one; the log tells them apart.
    throw HttpError(502, "failed to resolve URL", e.what());
  }
  object out;
  // `lng` is read on the strength of `lat` alone, so the resolver has to set the two together. A
  // link that yields neither position nor name still answers 200 with its URL.
  if (link.facts.lat) {
    out["lat"] = *link.facts.lat;
    out["lng"] = *link.facts.lng;
  }
  if (link.facts.name) out["name"] = *link.facts.name;
  out["url"] = link.url;
  return http::Response::json(out);
}

// The request stays open for the whole run. With 100 places and every lookup answered, the 99
// pauses alone take about 109 seconds.
http::Response UtilHandler::backfillPlaces(http::Request& req) {
  const std::vector<places::PlaceToLocate> pending = places::placesWithoutCountry(db_);
  if (pending.empty()) return http::Response::json(object{{"count", 0}, {"message", "no places to backfill"}});
  long long count = 0;
  for (std::size_t i = 0; i < pending.size(); ++i) {
    const places::PlaceToLocate& p = pending[i];
    const auto geo = outside::reverseNominatim(cfg_.NominatimURL, p.lat, p.lng);
    if (!geo) continue;  // unreachable or undecodable: next place at once
    // A position without a country, such as one at sea, is left as it was and not counted.
    const auto country = geo->address.find("country");
    if (country != geo->address.end() && !country->second.empty()) {
      // A failed write is logged and the loop goes on, so one bad row does not cost the places
      // after it.
      try {
        places::setPlaceAddress(db_, p.id, country->second, outside::cityOf(geo->address), geo->display_name);
        ++count;
      } catch (const std::exception& e) {
        log::error("backfill: failed to store place address", {{"place_id", p.id}, {"error", e.what()}});
      }
    }
    // No pause follows the last place, as no further lookup is coming.
    if (i + 1 < pending.size()) pause_(kBackfillPace);
  }
  if (count > 0) db::statisticsAfterBulkChange(db_, {model::Place::kTable});
  return http::Response::json(object{{"count", count}, {"message", "backfill complete"}});
}

http::Response UtilHandler::distanceMatrix(http::Request& req) {
  const std::vector<outside::NamedPoint> points = pointsOf(req.jsonObject("invalid request body"));
  // A single point has no pair to measure. The count is checked before distanceTable is called, so
  // an oversized list causes no outside request.
  if (points.size() < 2 || points.size() > outside::kMatrixMaxPoints) throw HttpError(400, "need 2-25 points");
  // The key is passed on even when empty; this route does not stop for it, and `source` in the
  // answer tells where the distances came from.
  const outside::DistanceTable table = outside::distanceTable({cfg_.GoogleRoutesURL, cfg_.googlePlacesKey(), {}}, points);
  array out;
  for (const auto& p : table.pairs) out.push_back(outside::toJson(p));
  return http::Response::json(object{{"count", table.pairs.size()}, {"pairs", std::move(out)}, {"source", table.source}});
}

http::Response UtilHandler::transitDirections(http::Request& req) {
  const object body = req.jsonObject("invalid request body");
  const object o = bodyObjectOrEmpty(body, "origin");
  const object d = bodyObjectOrEmpty(body, "destination");
  const outside::LatLng origin{bodyNumber(o, "lat"), bodyNumber(o, "lng")};
  const outside::LatLng destination{bodyNumber(d, "lat"), bodyNumber(d, "lng")};
  const std::string departure = bodyText(body, "departure_time");
  // Exactly 0,0 stands for "not given". One zero alone is accepted, so a point on the equator such
  // as 0,32 passes.
  if ((origin.lat == 0 && origin.lng == 0) || (destination.lat == 0 && destination.lng == 0)) {
    throw HttpError(400, "origin and destination lat/lng are required");
  }
  const std::string key = cfg_.googlePlacesKey();
  if (key.empty()) return notConfigured("transit directions");
  const outside::TransitResult r =
      outside::TransitDirections({cfg_.GoogleRoutesURL, key, {}}, departure, origin, destination);
  // The detail goes to the log only; the caller gets a fixed text, unlike in the two Google
  // searches above, which append it.
  if (r.error) {
    log::error("transit directions failed", {{"error", *r.error}});
    throw HttpError(502, "transit directions failed");
  }
  array routes;
  for (const auto& route : r.routes) routes.push_back(toJson(route));
  return http::Response::json(object{{"count", routes.size()}, {"routes", std::move(routes)}});
}

}  // namespace wl::handler
