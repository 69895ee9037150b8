#pragma once
// The group place library as operations every entry point shares (the REST routes, the
// assistant tools): paged search with filters, the country/city filter values, the two map
// queries (near a point, inside a box), and create/update/archive/delete with the rules that
// guard them. Each takes the caller and typed input and returns a value or an `Error` whose
// message is the API's own text and whose status, when set, is the one the API answers.
// Every operation sees only places of the caller's groups (place_scope.hpp); a place outside
// them is "place not found", like a missing one. Safe from any thread; each call borrows its
// own sessions from `db`.
#include <optional>
#include <string>
#include <vector>

#include "core/caller.hpp"
#include "core/result.hpp"
#include "db/database.hpp"
#include "model/place.hpp"
#include "places/place_store.hpp"

namespace wl::places {

inline constexpr long long kDefaultPageSize = 20;
inline constexpr long long kMaxPageSize = 500;
// Nearby's radius in kilometres: the default, and the most one request may search (a larger
// box would make one request read a whole region's places).
inline constexpr double kNearbyDefaultKm = 5;
inline constexpr double kNearbyMaxKm = 50;
inline constexpr std::size_t kNearbyMax = 50;
inline constexpr int kBoundsMax = 500;

// A group filter as given: nullopt for none; a value that is no group id matches nothing.
using GroupFilter = std::optional<std::string>;

// The library search. Empty texts and an empty category list filter nothing; `text` matches
// name, address, city or notes, case-insensitively.
struct PlaceSearch {
  GroupFilter groupId{};
  std::vector<std::string> categories{};
  std::string country{};
  std::string city{};
  std::string text{};
  long long page = 1;   // below 1 reads the first page
  long long limit = kDefaultPageSize;  // below 1 reads the default; at most kMaxPageSize
};
struct PlacePage {
  std::vector<model::Place> places;  // newest first
  long long total = 0;               // all matches, not only this page
  long long page = 1;                // the page read
  long long limit = kDefaultPageSize;  // the page size used
};
Result<PlacePage> searchLibrary(db::Database& db, const Caller& caller, PlaceSearch search);

using store::CountryCity;
Result<std::vector<CountryCity>> listFilterValues(db::Database& db, const Caller& caller,
                                                  const GroupFilter& groupId);

// Places within `radiusKm` (default kNearbyDefaultKm, at most kNearbyMaxKm) of (lat, lng),
// nearest first, at most kNearbyMax. lat and lng must both be non-zero.
struct Nearby {
  double lat = 0;
  double lng = 0;
  double radiusKm = kNearbyDefaultKm;
  GroupFilter groupId{};
};
Result<std::vector<model::PlaceWithDistance>> nearbyPlaces(db::Database& db, const Caller& caller,
                                                           const Nearby& at);

// Up to kBoundsMax live places inside the box from the south-west to the north-east corner.
struct Bounds {
  double swLat = 0, swLng = 0, neLat = 0, neLng = 0;
  GroupFilter groupId{};
};
Result<std::vector<model::Place>> placesInBounds(db::Database& db, const Caller& caller, const Bounds& box);

Result<model::Place> getPlace(db::Database& db, const Caller& caller, const std::string& placeId);

// The Google photo name kept in the place's metadata ("google_photo_name"). The place must be
// visible to the caller unless `signedLink` (a signed media address stands for the right to
// see it): else 404 "place not found"; 404 "place photo not found" when it has no photo.
Result<std::string> placePhotoName(db::Database& db, const Caller& caller, const std::string& placeId,
                                   bool signedLink);

// The editable fields; absent ones are left as they are (update) or empty (create).
struct PlaceFields {
  std::optional<std::string> name, category, country, city, address, notes, googleMapsUrl;
  std::optional<double> lat, lng;
  std::optional<model::JSON> metadata;
};

// A new place in a group the caller belongs to. A Google place id the group already has gives
// that place back (reactivated when archived) with created = false.
struct NewPlace {
  std::string groupId;
  std::string googlePlaceId;
  PlaceFields fields;
};
struct Created {
  model::Place place;
  bool created = true;
};
Result<Created> addPlace(db::Database& db, const Caller& caller, NewPlace input);

// Writes the given fields; a category outside the vocabulary clears it.
Result<void> updatePlace(db::Database& db, const Caller& caller, const std::string& placeId,
                         const PlaceFields& fields);

// "active" or "archived".
Result<void> setPlaceStatus(db::Database& db, const Caller& caller, const std::string& placeId,
                            const std::string& status);

// Deletes the place and unlinks its photos, unless a stop of a live trip still uses it: then
// nothing changes and `blockedBy` tells what uses it.
using store::References;
struct Deletion {
  std::optional<References> blockedBy;
};
// The API's text for what keeps a place: stops, arrival/departure points, or both.
const char* referencesMessage(const References& refs);
Result<Deletion> deletePlace(db::Database& db, const Caller& caller, const std::string& placeId);

}  // namespace wl::places
