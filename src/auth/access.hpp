#pragma once
// Roles and access scopes. Account roles gate administration; group membership scopes trips,
// places and albums; explicit trip members ("editor"/"viewer") override the group rule.
// Every check reads current rows (nothing cached); a database failure answers 503 "database
// unavailable" when the database cannot be reached, else 500, never "not found".
// The Require* checks throw http::HttpError: 404 for anything outside the caller's scope
// (same message as a missing resource), 403 only for a viewer attempting a change.
// Safe from any thread.
#include <string>
#include <string_view>
#include <vector>

#include "http/identity.hpp"
#include "model/record.hpp"

namespace soci {
class session;
}
namespace wl::db {
class Database;
}

namespace wl::auth {

inline constexpr std::string_view kRoleAdmin = "admin";
inline constexpr std::string_view kRoleSharer = "sharer";
inline constexpr std::string_view kRoleMember = "member";

bool IsAdmin(const http::Identity& who);         // userRole is exactly "admin"
bool IsSharer(const http::Identity& who);        // userRole is exactly "sharer"
bool CanManageUsers(const http::Identity& who);  // admin or sharer

// "editor", "viewer" or "none". An explicit trip_members row decides (role "editor" →
// editor, any other role → viewer); otherwise a member of the (not deleted) trip's group is
// an editor; otherwise none. The account role plays no part.
std::string TripRole(db::Database& db, std::string_view userId, std::string_view tripId);
std::string TripRole(model::Conn c, std::string_view userId, std::string_view tripId);

// Throws HttpError 404 "trip not found" when the caller's role is "none", and 403
// "viewers cannot edit this trip" when `edit` is true and the role is not "editor".
void RequireTripAccess(db::Database& db, const http::Identity& who, std::string_view tripId,
                       bool edit);
void RequireTripAccess(model::Conn c, const http::Identity& who, std::string_view tripId, bool edit);

// Throws HttpError 404 "group not found" unless the caller has a group_members row in the group.
void RequireGroupMember(db::Database& db, const http::Identity& who, std::string_view groupId);
void RequireGroupMember(model::Conn c, const http::Identity& who, std::string_view groupId);

// The SQL subquery "SELECT group_id FROM group_members WHERE user_id = :<param>"; the caller
// embeds it, e.g. "... WHERE group_id IN (" + UserGroupIDs() + ")", and binds the user id to
// the named parameter (soci::use(userId, "scope_user")), so one statement filters by groups.
std::string UserGroupIDs(std::string_view param = "scope_user");

// The user's group ids. Throws on a database error.
std::vector<std::string> groupIDs(db::Database& db, std::string_view userId);
std::vector<std::string> groupIDs(soci::session& sql, std::string_view userId);

}  // namespace wl::auth
