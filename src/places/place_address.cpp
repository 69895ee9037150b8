/*
 * Lists places that still lack a country and writes back an address found for one, each call in
 * its own session.
 */
#include "places/place_address.hpp"

#include <soci/soci.h>

#include "db/database.hpp"
#include "model/record.hpp"

namespace wl::places {

std::vector<PlaceToLocate> placesWithoutCountry(db::Database& db) {
  std::vector<PlaceToLocate> out;
  db::Session s(db);
  // The columns follow the order of PlaceToLocate's fields: id, lng, lat. A NULL longitude fails
  // lng <> 0 as well.
  model::queryRows(s,
                   "SELECT id, lng, lat FROM places WHERE deleted_at IS NULL "
                   "AND (country = '' OR country IS NULL) AND lng <> 0",
                   {}, [&](const soci::row& r) {
                     out.push_back({model::getText(r, 0), model::getReal(r, 1), model::getReal(r, 2)});
                   });
  return out;
}

void setPlaceAddress(db::Database& db, const std::string& placeId, const std::string& country,
                     const std::string& city, const std::string& address) {
  db::Session s(db);
  // Storing an empty country leaves the place eligible for the next list.
  model::exec(s, "UPDATE places SET country = ?, city = ?, address = ? WHERE id = ?",
              {country, city, address, placeId});
}

}  // namespace wl::places
