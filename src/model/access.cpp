/*
 * Reads a user's standing on a trip or group from the membership tables and turns it into an
 * answer for callers. tripRole and groupRole give a role or a database error; tripAccessError and
 * groupMemberError call them and map both to an error, or to nullopt when the caller may go on.
 * Exceptions thrown by the queries are caught and returned as error values.
 */
#include "model/access.hpp"

#include <soci/soci.h>

#include <optional>
#include <string>

#include "core/crypto.hpp"
#include "db/errors.hpp"

namespace wl::model {

Result<Role> tripRole(Conn c, std::string_view userIdView, std::string_view tripIdView) {
  const std::string userId(userIdView), tripId(tripIdView);
  // Checking first also keeps PostgreSQL from failing (and poisoning an open transaction) on a
  // malformed uuid literal.
  if (!crypto::isUuid(userId) || !crypto::isUuid(tripId)) return Role::none;
  // Both rules in one kept statement, as this runs in front of every trip request: rank 1 is
  // the explicit member row (its role decides), rank 2 membership of the trip's group.
  try {
    // Zero means no row yet. UNION ALL promises no row order, so the callback keeps the lowest
    // rank: ranks 2 then 1 end at 1, and 1 then 2 stay at 1.
    int best = 0;
    std::optional<std::string> memberRole;
    queryRows(c,
              "SELECT 1, role FROM trip_members WHERE trip_id = ? AND user_id = ? "
              "UNION ALL "
              "SELECT 2, NULL FROM trips t JOIN group_members gm ON gm.group_id = t.group_id "
              "WHERE t.id = ? AND t.deleted_at IS NULL AND gm.user_id = ?",
              {tripId, userId, tripId, userId}, [&](const soci::row& r) {
                const int rank = static_cast<int>(getInt(r, 0));
                if (best == 0 || rank < best) {
                  best = rank;
                  if (rank == 1) memberRole = getOptText(r, 1);
                }
              });
    // The member row wins even when it grants less: a trip viewer who also belongs to the trip's
    // group stays a viewer.
    if (best == 1) return memberRole && *memberRole == "editor" ? Role::editor : Role::viewer;
    if (best == 2) return Role::editor;
    return Role::none;
  } catch (...) {
    return db::errorFrom(std::current_exception());
  }
}

Result<Role> groupRole(Conn c, std::string_view userIdView, std::string_view groupIdView) {
  const std::string userId(userIdView), groupId(groupIdView);
  if (!crypto::isUuid(userId) || !crypto::isUuid(groupId)) return Role::none;
  try {
    std::optional<std::string> role;
    // A NULL role is kept as "", so an unset optional means that no row was found.
    queryRows(c, "SELECT role FROM group_members WHERE group_id = ? AND user_id = ? LIMIT 1",
              {groupId, userId}, [&](const soci::row& r) { role = getOptText(r, 0).value_or(""); });
    if (!role) return Role::none;
    return *role == "owner" ? Role::owner : Role::editor;
  } catch (...) {
    return db::errorFrom(std::current_exception());
  }
}

std::optional<Error> tripAccessError(Conn c, const Caller& caller, std::string_view tripId, bool edit) {
  auto role = tripRole(c, caller.userId, tripId);
  // This tests for a failed lookup, not for Role::none, and must come before the role is read.
  if (!role) return db::unexpected(std::move(role).error());
  // Tested before `edit`, so a caller without a role gets 404 even when asking to edit.
  if (*role == Role::none) return notFound("trip not found");
  if (edit && !canEdit(*role)) return forbidden("viewers cannot edit this trip");
  return std::nullopt;
}

std::optional<Error> groupMemberError(Conn c, const Caller& caller, std::string_view groupId) {
  auto role = groupRole(c, caller.userId, groupId);
  if (!role) return db::unexpected(std::move(role).error());
  if (*role == Role::none) return notFound("group not found");
  return std::nullopt;
}

}  // namespace wl::model
