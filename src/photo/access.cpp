/*
 * Looks up the caller's role on a trip and turns it into success or the matching refusal.
 */
#include "photo/access.hpp"

#include "db/database.hpp"
#include "db/errors.hpp"
#include "groups/access.hpp"
#include "model/access.hpp"

namespace wl::photo {

Result<void> requireTrip(db::Database& db, const Caller& who, std::string_view tripId, bool edit) {
  // Holds a role or an error, so a database fault is not mistaken for having no role.
  Result<Role> role = Role::none;
  try {
    db::Session s(db);
    role = model::tripRole(s, who.userId, tripId);
  } catch (...) {
    role = db::errorFrom(std::current_exception());
  }
  if (!role) return groups::lookupFailure(role.error(), "trip membership");
  if (*role == Role::none) return notFound("trip not found");
  if (edit && !canEdit(*role)) return forbidden("viewers cannot edit this trip");
  return {};
}

}  // namespace wl::photo
