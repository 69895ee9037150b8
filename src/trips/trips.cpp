/*
 * Finds trips by UUID and takes row locks on them; the database overload opens a session and
 * delegates to the connection one.
 */
#include "trips/trips.hpp"

#include "core/crypto.hpp"

namespace wl::trips {

std::optional<model::Trip> loadTrip(model::Conn c, std::string_view id) {
  // A malformed id counts as a missing trip, without a query.
  if (!crypto::isUuid(id)) return std::nullopt;
  return model::findByID<model::Trip>(c, id);
}

std::optional<model::Trip> loadTrip(db::Database& db, std::string_view id) {
  db::Session s(db);
  return loadTrip(s, id);
}

void lockTrip(model::Conn c, std::string_view tripId, bool exclusive) {
  if (!c.db.isPostgres() || !crypto::isUuid(tripId)) return;
  // The rows are ignored: the query runs for its lock, which PostgreSQL holds until the
  // transaction ends.
  model::queryRows(c,
                   exclusive ? "SELECT id FROM trips WHERE id = ? FOR UPDATE"
                             : "SELECT id FROM trips WHERE id = ? FOR SHARE",
                   {std::string(tripId)}, [](const soci::row&) {});
}

}  // namespace wl::trips
