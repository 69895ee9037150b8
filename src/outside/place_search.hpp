#pragma once
// Place candidates from outside services in one common shape, and the Google Places (New)
// text and nearby searches that produce them. Each search is one blocking call of at most
// 10 seconds, independent of the caller's connection. Thread-safe: no shared state.
#include <boost/json/object.hpp>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wl::outside {

// One candidate. rating, rating_count, opening_hours, phone, website, price_level and
// google_place_id are left out of the JSON form when empty or 0.
struct PlaceSearchResult {
  std::string name;
  std::string address;
  std::string country;
  std::string city;
  double lat = 0;
  double lng = 0;
  std::string category;
  std::string type;
  std::string google_maps_url;
  double rating = 0;
  long long rating_count = 0;
  std::vector<std::string> opening_hours;
  std::string phone;
  std::string website;
  std::string price_level;
  std::string source;
  std::string google_place_id;
};

boost::json::object toJson(const PlaceSearchResult& r);
boost::json::array toJson(const std::vector<PlaceSearchResult>& rs);

// (country, city) of a formatted address: country is the last ", "-piece (a leading postal
// code before CJK text dropped), city the second-to-last when there are three pieces or more.
struct AddressParts {
  std::string country;
  std::string city;
};
AddressParts parseAddressParts(std::string_view address);

// The place category of the first Google type that has one; "attraction" when none has.
std::string categoryForGoogleTypes(const std::vector<std::string>& types);
// The Google type searched for a place category; the category itself when it has no mapping.
std::string googleTypeForCategory(std::string_view category);

// Where and with which key to call Google Places.
struct GooglePlacesApi {
  std::string baseUrl;
  std::string key;
  std::chrono::milliseconds timeout{10000};  // the whole exchange
};

// A search outcome: `error` is set (and `places` empty) when the call failed.
struct PlaceSearch {
  std::vector<PlaceSearchResult> places;
  std::optional<std::string> error;
};

// Text search, biased to a circle around (lat, lng) when both are non-zero (radius 15000
// when `radius` <= 0); `type` restricts the Google type when non-empty.
PlaceSearch searchGoogleTextBias(const GooglePlacesApi& api, std::string_view query, long long maxCount,
                                 std::string_view type, double lat, double lng, double radius);
// Text search without any bias.
PlaceSearch searchGoogle(const GooglePlacesApi& api, std::string_view query, long long maxCount);
// Nearby search of one Google type within `radius` metres of (lat, lng).
PlaceSearch searchGoogleNearby(const GooglePlacesApi& api, std::string_view type, long long maxCount,
                               double lat, double lng, double radius);

// The candidates of a Google Places answer body (exposed for tests). Throws
// json_read::DecodeError when the body is not the documented shape.
std::vector<PlaceSearchResult> placesFromGoogleAnswer(std::string_view body);

}  // namespace wl::outside
