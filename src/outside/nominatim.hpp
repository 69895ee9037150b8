#pragma once
// OpenStreetMap Nominatim: free-text search (the fallback of place search) and reverse
// geocoding (place backfill). Each call is one blocking request of at most 10 seconds.
// Failures never throw: search gives an empty list, reverse gives nullopt. Thread-safe.
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "outside/place_search.hpp"

namespace wl::outside {

// Search: at most `limit` candidates in Nominatim's order; empty on any failure.
std::vector<PlaceSearchResult> searchNominatim(std::string_view baseUrl, std::string_view query, long long limit,
                                               std::chrono::milliseconds timeout = std::chrono::seconds(10));

// The candidates of a search answer body (exposed for tests); throws json_read::DecodeError.
std::vector<PlaceSearchResult> placesFromNominatimAnswer(std::string_view body);

// The link to a point on Google Maps that a Nominatim candidate carries.
std::string mapsSearchLink(std::string_view name, std::string_view lat, std::string_view lon);

struct ReverseGeocode {
  std::string display_name;
  std::map<std::string, std::string, std::less<>> address;
};
// Reverse geocoding of (lat, lng); nullopt when the call fails or the answer is not JSON of
// the documented shape.
std::optional<ReverseGeocode> reverseNominatim(std::string_view baseUrl, double lat, double lng,
                                              std::chrono::milliseconds timeout = std::chrono::seconds(10));

// "city", else "town", else "county" of an address map.
std::string cityOf(const std::map<std::string, std::string, std::less<>>& address);

}  // namespace wl::outside
