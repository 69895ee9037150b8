#pragma once
// The data side of the country backfill: which places still lack a country, and storing the
// address a reverse geocoding found for one. Database failures throw. Safe from any thread.
#include <string>
#include <vector>

namespace wl::db {
class Database;
}

namespace wl::places {

struct PlaceToLocate {
  std::string id;
  double lng = 0, lat = 0;
};

// Places not deleted, with a longitude, whose country is empty or NULL.
std::vector<PlaceToLocate> placesWithoutCountry(db::Database& db);

// Sets the place's country, city and address.
void setPlaceAddress(db::Database& db, const std::string& placeId, const std::string& country,
                     const std::string& city, const std::string& address);

}  // namespace wl::places
