/*
 * Turns a place query into a Google Places request and its JSON answer into PlaceSearchResult
 * rows. The search functions only assemble a body and choose a path; callGoogle sends the request
 * and passes a 200 body to placesFromGoogleAnswer. That decoder derives country and city from the
 * address text and the category from Google's type list. Failures while fetching or decoding come
 * back in PlaceSearch::error rather than as exceptions, while placesFromGoogleAnswer called
 * directly does throw. The two lookup tables are built on first use and never changed afterwards.
 */
#include "outside/place_search.hpp"

#include <boost/json/array.hpp>
#include <map>

#include "core/json_text.hpp"
#include "core/text.hpp"
#include "outside/http_client.hpp"
#include "outside/json_read.hpp"
#include "outside/url_text.hpp"

namespace wl::outside {
namespace {

namespace jr = json_read;
using boost::json::array;
using boost::json::object;

// Google sends back only the fields named in this mask, so a field newly read in
// placesFromGoogleAnswer has to be added here as well.
constexpr const char* kFieldMask =
    "places.id,places.displayName,places.formattedAddress,places.location,places.googleMapsUri,"
    "places.types,places.rating,places.userRatingCount,places.regularOpeningHours,"
    "places.internationalPhoneNumber,places.websiteUri,places.priceLevel";

// Several Google types fold into one category: hindu_temple, church, mosque and synagogue all
// become "temple". The mapping therefore cannot be inverted, and the way back has its own table.
const std::map<std::string, std::string, std::less<>>& googleTypeToCategory() {
  static const std::map<std::string, std::string, std::less<>> m{
      {"restaurant", "restaurant"}, {"cafe", "cafe"},           {"bar", "bar"},
      {"hindu_temple", "temple"},   {"church", "temple"},        {"mosque", "temple"},
      {"synagogue", "temple"},      {"museum", "museum"},        {"park", "park"},
      {"lodging", "hotel"},         {"shopping_mall", "shopping"}, {"tourist_attraction", "attraction"},
      {"market", "market"}};
  return m;
}

// Holds just the categories whose Google name differs; googleTypeForCategory passes the others
// through unchanged. std::less<> lets find() take a string_view without building a string.
const std::map<std::string, std::string, std::less<>>& categoryToGoogleType() {
  static const std::map<std::string, std::string, std::less<>> m{{"attraction", "tourist_attraction"},
                                                                 {"temple", "place_of_worship"},
                                                                 {"hotel", "lodging"},
                                                                 {"shopping", "shopping_mall"}};
  return m;
}

// Byte offset of the first code point at or above U+4E00, or npos. Only well-formed three-
// and four-byte sequences are read as code points.
std::size_t firstCjkOffset(std::string_view s) {
  // Moving one byte at a time is enough, because continuation bytes (0x80 to 0xBF) match neither
  // lead-byte range below and are passed over.
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    // Four-byte sequences encode U+10000 and higher, which is already past U+4E00, so no decoding
    // is needed. The bound on i keeps a sequence cut off at the end from counting.
    if (c >= 0xF0 && c <= 0xF4 && i + 3 < s.size()) return i;
    if (c >= 0xE0 && c <= 0xEF && i + 2 < s.size()) {
      // The lead byte gives the top 4 bits and the two following bytes 6 bits each. For 台 (E5 8F
      // B0) that is 0x5000 + 0x3C0 + 0x30 = 0x53F0.
      const unsigned cp = ((c & 0x0Fu) << 12) | ((static_cast<unsigned char>(s[i + 1]) & 0x3Fu) << 6) |
                          (static_cast<unsigned char>(s[i + 2]) & 0x3Fu);
      // There is no upper bound, so Hangul syllables also count, while kana lie below U+4E00 and
      // do not.
      if (cp >= 0x4E00) return i;
    }
  }
  return std::string_view::npos;
}

object circle(double lat, double lng, double radius) {
  return {{"circle", object{{"center", object{{"latitude", lat}, {"longitude", lng}}}, {"radius", radius}}}};
}

// Returns either the decoded places or an error, never both. The URL and headers are the same for
// text and nearby searches, so a new kind of search needs just its path and body.
PlaceSearch callGoogle(const GooglePlacesApi& api, std::string_view path, const object& body) {
  Request req;
  req.service = "google_places";
  req.method = "POST";
  req.url = joinUrl(api.baseUrl, path);
  req.headers = {{"Content-Type", "application/json"}, {"X-Goog-Api-Key", api.key}, {"X-Goog-FieldMask", kFieldMask}};
  req.body = serializeJson(body);
  req.timeout = api.timeout;
  PlaceSearch out;
  try {
    const Response res = fetch(req);
    if (res.status != 200) {
      // Quotes at most the first 200 bytes of the answer, so that a long error page does not fill
      // the message.
      out.error = "google places API returned " + std::to_string(res.status) + ": " + res.body.substr(0, 200);
      return out;
    }
    // The list is assigned only after the whole answer has been decoded, so one malformed place
    // fails the search instead of yielding a partial list.
    out.places = placesFromGoogleAnswer(res.body);
  } catch (const std::exception& e) {
    out.places.clear();
    out.error = e.what();
  }
  return out;
}

}  // namespace

// Name, address, country, city, coordinates, category, type, maps URL and source are written even
// when empty or 0. Readers must treat the other keys as optional.
object toJson(const PlaceSearchResult& r) {
  object o;
  o["name"] = r.name;
  o["address"] = r.address;
  o["country"] = r.country;
  o["city"] = r.city;
  o["lat"] = r.lat;
  o["lng"] = r.lng;
  o["category"] = r.category;
  o["type"] = r.type;
  o["google_maps_url"] = r.google_maps_url;
  // 0 stands for "no rating known", the value the field has by default.
  if (r.rating != 0) o["rating"] = r.rating;
  if (r.rating_count != 0) o["rating_count"] = r.rating_count;
  if (!r.opening_hours.empty()) {
    array hours;
    for (const auto& h : r.opening_hours) hours.emplace_back(h);
    o["opening_hours"] = std::move(hours);
  }
  if (!r.phone.empty()) o["phone"] = r.phone;
  if (!r.website.empty()) o["website"] = r.website;
  if (!r.price_level.empty()) o["price_level"] = r.price_level;
  o["source"] = r.source;
  if (!r.google_place_id.empty()) o["google_place_id"] = r.google_place_id;
  return o;
}

array toJson(const std::vector<PlaceSearchResult>& rs) {
  array a;
  for (const auto& r : rs) a.push_back(toJson(r));
  return a;
}

// "No. 7, Xinyi District, Taipei City, 110 台灣" splits into four pieces. The last, "110 台灣", is cut
// at its first CJK character to give country "台灣", and the one before it gives city "Taipei City".
AddressParts parseAddressParts(std::string_view address) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const std::size_t at = address.find(", ", start);
    // The piece is pushed before the end test, so even an empty address leaves one piece and
    // parts.back() below is valid.
    parts.push_back(address.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) break;
    start = at + 2;
  }
  AddressParts out;
  out.country = trimSpace(parts.back());
  if (const std::size_t cjk = firstCjkOffset(out.country); cjk != std::string_view::npos) {
    out.country = trimSpace(std::string_view(out.country).substr(cjk));
  }
  // With only two pieces the city stays empty, because the first piece may just as well be a
  // street.
  if (parts.size() >= 3) out.city = trimSpace(parts[parts.size() - 2]);
  return out;
}

// The order of the input decides, not the table: {"cafe", "restaurant"} gives "cafe". Types
// without an entry are passed over, so {"point_of_interest", "museum"} gives "museum".
std::string categoryForGoogleTypes(const std::vector<std::string>& types) {
  const auto& m = googleTypeToCategory();
  for (const auto& t : types) {
    if (auto it = m.find(t); it != m.end()) return it->second;
  }
  return "attraction";
}

std::string googleTypeForCategory(std::string_view category) {
  const auto& m = categoryToGoogleType();
  if (auto it = m.find(category); it != m.end()) return it->second;
  return std::string(category);
}

std::vector<PlaceSearchResult> placesFromGoogleAnswer(std::string_view body) {
  const boost::json::value doc = jr::parse(body);
  const object& root = jr::asObject(doc, "answer");
  std::vector<PlaceSearchResult> out;
  const array* places = jr::array(root, "places");
  // A missing list means that nothing was found; that is an empty result, not an error.
  if (!places) return out;
  for (const auto& v : *places) {
    const object& p = jr::asObject(v, "places[]");
    PlaceSearchResult r;
    r.address = jr::text(p, "formattedAddress");
    // The field mask requests no separate address components, so country and city have to be taken
    // from the formatted text.
    const AddressParts parts = parseAddressParts(r.address);
    r.country = parts.country;
    r.city = parts.city;
    std::vector<std::string> types;
    if (const array* ts = jr::array(p, "types")) {
      for (const auto& t : *ts) {
        // One entry that is not a string rejects the whole answer, not just this place.
        if (!t.is_string()) throw jr::DecodeError("field \"types\": expected strings");
        types.emplace_back(t.get_string());
      }
    }
    r.category = categoryForGoogleTypes(types);
    if (const object* dn = jr::object(p, "displayName")) r.name = jr::text(*dn, "text");
    // Without a location both coordinates keep their default of 0, the value searchGoogleTextBias
    // reads as "no position".
    if (const object* loc = jr::object(p, "location")) {
      r.lat = jr::number(*loc, "latitude");
      r.lng = jr::number(*loc, "longitude");
    }
    r.google_maps_url = jr::text(p, "googleMapsUri");
    r.rating = jr::number(p, "rating");
    r.rating_count = jr::integer(p, "userRatingCount");
    if (const object* hours = jr::object(p, "regularOpeningHours")) {
      if (const array* days = jr::array(*hours, "weekdayDescriptions")) {
        for (const auto& d : *days) {
          if (!d.is_string()) throw jr::DecodeError("field \"weekdayDescriptions\": expected strings");
          r.opening_hours.emplace_back(d.get_string());
        }
      }
    }
    r.phone = jr::text(p, "internationalPhoneNumber");
    r.website = jr::text(p, "websiteUri");
    r.price_level = jr::text(p, "priceLevel");
    r.google_place_id = jr::text(p, "id");
    r.source = "google";
    out.push_back(std::move(r));
  }
  return out;
}

PlaceSearch searchGoogleTextBias(const GooglePlacesApi& api, std::string_view query, long long maxCount,
                                 std::string_view type, double lat, double lng, double radius) {
  // Asks for names and addresses in Traditional Chinese, the kind of address for which
  // parseAddressParts has its CJK step.
  object body{{"textQuery", query}, {"maxResultCount", maxCount}, {"languageCode", "zh-TW"}};
  if (!type.empty()) body["includedType"] = type;
  // A bias favours results near the circle but still admits places outside it. A 0 in either
  // coordinate turns it off.
  if (lat != 0 && lng != 0) body["locationBias"] = circle(lat, lng, radius > 0 ? radius : 15000);
  return callGoogle(api, "/v1/places:searchText", body);
}

PlaceSearch searchGoogle(const GooglePlacesApi& api, std::string_view query, long long maxCount) {
  // The empty type and the zeros switch off the type filter and the location bias.
  return searchGoogleTextBias(api, query, maxCount, "", 0, 0, 0);
}

PlaceSearch searchGoogleNearby(const GooglePlacesApi& api, std::string_view type, long long maxCount,
                               double lat, double lng, double radius) {
  // A restriction, unlike the bias of the text search, excludes places outside the circle. The
  // radius is sent as given, with no 15000 fallback.
  const object body{{"includedTypes", array{boost::json::value(type)}},
                    {"maxResultCount", maxCount},
                    {"locationRestriction", circle(lat, lng, radius)},
                    {"languageCode", "zh-TW"}};
  return callGoogle(api, "/v1/places:searchNearby", body);
}

}  // namespace wl::outside
