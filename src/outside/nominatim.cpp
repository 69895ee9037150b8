/*
 * Queries a Nominatim server and maps its JSON onto the program's place types. Both calls build a
 * URL, run fetch() and decode through json_read; any exception on that path is logged and becomes
 * an empty result. Search decoding is a separate function that does throw, so searchNominatim
 * wraps it together with the fetch. The address and extratags objects are first copied into string
 * maps, from which city, country, phone and similar fields are picked.
 */
#include "outside/nominatim.hpp"

#include <cstdio>

#include "core/log.hpp"
#include "core/text.hpp"
#include "outside/http_client.hpp"
#include "outside/json_read.hpp"
#include "outside/url_text.hpp"

namespace wl::outside {
namespace {

namespace jr = json_read;
using boost::json::object;
using TextMap = std::map<std::string, std::string, std::less<>>;

constexpr const char* kMapsHost = "https://www.google.com";

// A missing or null object gives an empty map and null members are skipped, but a member of any
// other non-string kind throws and so rejects the whole answer.
TextMap textMap(const object& o, std::string_view key) {
  TextMap m;
  if (const object* inner = jr::object(o, key)) {
    for (const auto& kv : *inner) {
      if (kv.value().is_null()) continue;
      if (!kv.value().is_string()) throw jr::DecodeError("field \"" + std::string(key) + "\": expected strings");
      m.emplace(std::string(kv.key()), std::string(kv.value().get_string()));
    }
  }
  return m;
}

std::string at(const TextMap& m, std::string_view key) {
  auto it = m.find(key);
  return it == m.end() ? std::string() : it->second;
}

}  // namespace

// An empty value counts as absent: city "" with town "Jiufen" gives "Jiufen".
std::string cityOf(const TextMap& address) {
  for (const char* key : {"city", "town", "county"}) {
    if (std::string v = at(address, key); !v.empty()) return v;
  }
  return {};
}

// Takes the coordinates as text so that they appear with the digits received, with no rounding
// through a double. "Cafe", "25.03" and "121.56" end in query=Cafe&center=25.03,121.56&zoom=17.
std::string mapsSearchLink(std::string_view name, std::string_view lat, std::string_view lon) {
  return std::string(kMapsHost) + "/maps/search/?api=1&query=" + formEncode(name) + "&center=" + std::string(lat) +
         "," + std::string(lon) + "&zoom=17";
}

// All or nothing: one malformed candidate throws and the candidates before it are lost.
std::vector<PlaceSearchResult> placesFromNominatimAnswer(std::string_view body) {
  const boost::json::value doc = jr::parse(body);
  std::vector<PlaceSearchResult> out;
  for (const auto& v : jr::asArray(doc, "answer")) {
    const object& e = jr::asObject(v, "answer[]");
    const std::string latText = jr::text(e, "lat"), lonText = jr::text(e, "lon");
    const std::string display = jr::text(e, "display_name");
    const TextMap address = textMap(e, "address");
    const TextMap extratags = textMap(e, "extratags");
    PlaceSearchResult r;
    r.lat = parseDecimalOr0(latText);
    r.lng = parseDecimalOr0(lonText);
    const std::size_t comma = display.find(',');
    // The name is the part before the first comma: "Taipei 101, Xinyi, Taipei" gives "Taipei 101".
    // Without a comma, or with one in first place, the whole display name is used, so a non-empty
    // display name is not cut to nothing there.
    r.name = comma != std::string::npos && comma > 0 ? trimSpace(std::string_view(display).substr(0, comma)) : display;
    r.address = display;
    r.country = at(address, "country");
    r.city = cityOf(address);
    r.category = jr::text(e, "category");
    r.type = jr::text(e, "type");
    r.google_maps_url = mapsSearchLink(r.name, latText, lonText);
    r.phone = at(extratags, "contact:phone");
    r.website = at(extratags, "contact:website");
    // Hours stay one unparsed string, and the list stays empty when there are none, rather than
    // holding an empty entry.
    if (std::string hours = at(extratags, "opening_hours"); !hours.empty()) r.opening_hours.push_back(hours);
    r.source = "nominatim";
    out.push_back(std::move(r));
  }
  return out;
}

std::vector<PlaceSearchResult> searchNominatim(std::string_view baseUrl, std::string_view query, long long limit,
                                               std::chrono::milliseconds timeout) {
  Request req;
  req.service = "nominatim";
  req.url = joinUrl(baseUrl, "/search") + "?" +
            formQuery({{"accept-language", "zh-TW,zh,en"},
                       {"addressdetails", "1"},
                       {"extratags", "1"},
                       {"format", "jsonv2"},
                       {"limit", std::to_string(limit)},
                       {"q", std::string(query)}});
  // Nominatim's public usage policy asks clients to identify themselves by User-Agent.
  req.headers = {{"User-Agent", "Wandeloom/1.0 (travel planning app)"}};
  req.timeout = timeout;
  try {
    // The status is not looked at: fetch() returns error statuses as ordinary responses, and a
    // body that is not a JSON array then throws in the decoder and lands in the catch below.
    return placesFromNominatimAnswer(fetch(req).body);
  } catch (const std::exception& e) {
    log::warn("nominatim search failed", {{"error", e.what()}});
    return {};  // the fallback of a fallback: nothing found
  }
}

std::optional<ReverseGeocode> reverseNominatim(std::string_view baseUrl, double lat, double lng,
                                              std::chrono::milliseconds timeout) {
  char latText[64], lngText[64];
  // Six decimals are roughly 0.1 m of latitude: 25.0339639 is sent as 25.033964.
  std::snprintf(latText, sizeof latText, "%.6f", lat);
  std::snprintf(lngText, sizeof lngText, "%.6f", lng);
  Request req;
  req.service = "nominatim";
  req.url = joinUrl(baseUrl, "/reverse") + "?" +
            formQuery({{"accept-language", "zh-TW,zh,en"},
                       {"addressdetails", "1"},
                       {"format", "jsonv2"},
                       {"lat", latText},
                       {"lon", lngText}});
  req.headers = {{"User-Agent", "Wandeloom/1.0 (backfill)"}};
  req.timeout = timeout;
  try {
    const Response res = fetch(req);
    const boost::json::value doc = jr::parse(res.body);
    // `o` refers into `doc`, which must stay alive until both fields have been copied out.
    const object& o = jr::asObject(doc, "answer");
    ReverseGeocode out;
    // An absent display_name or address reads as empty and still gives a result; only a failed
    // call, invalid JSON or a wrong kind leads to nullopt.
    out.display_name = jr::text(o, "display_name");
    out.address = textMap(o, "address");
    return out;
  } catch (const std::exception& e) {
    log::warn("nominatim reverse geocoding failed", {{"error", e.what()}});
    return std::nullopt;
  }
}

}  // namespace wl::outside
