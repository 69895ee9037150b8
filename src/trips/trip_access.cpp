/*
 * Turns role lookups into the answers a trip operation starts with: the role or an empty success
 * when the caller may go on, an error otherwise. checkAccess is the base, checkTripEdit adds a
 * look at the trip itself, and checkGroupMember asks the same kind of question about a group. A
 * lookup that fails goes through lookupFailed, while storeFailure does the like for exceptions
 * caught by the callers.
 */
#include "trips/trip_access.hpp"

#include "core/log.hpp"
#include "db/errors.hpp"
#include "model/access.hpp"
#include "trips/trips.hpp"

namespace wl::trips {

namespace {

// A failed lookup is not a missing trip: the outage is answered as one, its cause logged.
Error lookupFailed(Error e, std::string_view what) {
  log::error(std::string(what) + " lookup failed", {{"error", e.cause}});
  // The kind stays as it came; the status tells an unreachable database (503) from other failures
  // (500).
  const bool unreachable = e.kind == ErrorKind::unavailable;
  e.message = unreachable ? "database unavailable" : "internal server error";
  e.status = unreachable ? 503 : 500;
  return e;
}

}  // namespace

Result<Role> checkAccess(model::Conn c, const Caller& caller, std::string_view tripId, bool edit) {
  auto role = model::tripRole(c, caller.userId, tripId);
  if (!role) return lookupFailed(std::move(role).error(), "trip membership");
  // Tested before the edit right, so a caller without a role gets the same answer as for a trip
  // that does not exist.
  if (*role == Role::none) return notFound(std::string(kTripNotFound));
  if (edit && !canEdit(*role)) return forbidden("viewers cannot edit this trip");
  return *role;
}

Result<Role> checkAccess(db::Database& db, const Caller& caller, std::string_view tripId, bool edit) {
  db::Session s(db);
  return checkAccess(s, caller, tripId, edit);
}

Result<void> checkTripEdit(db::Database& db, const Caller& caller, std::string_view tripId) {
  try {
    db::Session s(db);
    if (auto r = checkAccess(s, caller, tripId, true); !r) return std::move(r).error();
    if (!loadTrip(s, tripId)) return notFound(std::string(kTripNotFound));
    return {};
  } catch (...) {
    return storeFailure("internal server error");
  }
}

Result<void> checkGroupMember(model::Conn c, const Caller& caller, std::string_view groupId) {
  auto role = model::groupRole(c, caller.userId, groupId);
  if (!role) return lookupFailed(std::move(role).error(), "group membership");
  if (*role == Role::none) return notFound("group not found");
  return {};
}

Error storeFailure(std::string_view message) {
  Error e = db::errorFrom(std::current_exception());
  e.message = std::string(message);
  e.status = 500;
  return e;
}

Error storeFailure(std::string_view conflictMessage, std::string_view message) {
  Error e = db::errorFrom(std::current_exception());
  // A conflict alone gets 409 and its own message; other kinds end as 500.
  const bool exists = e.kind == ErrorKind::conflict;
  e.message = std::string(exists ? conflictMessage : message);
  e.status = exists ? 409 : 500;
  return e;
}

}  // namespace wl::trips
