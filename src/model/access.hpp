#pragma once
// The caller's role on a trip or group, read from current rows (nothing cached). A database
// failure is an error, never `Role::none`: a caller must not take an outage for a deletion.
// Safe from any thread.
#include <optional>
#include <string_view>

#include "core/caller.hpp"
#include "core/result.hpp"
#include "model/record.hpp"

namespace wl::model {

// An explicit trip_members row decides (role "editor" → editor, any other → viewer);
// otherwise a member of the (not deleted) trip's group is an editor; otherwise none. The
// account role plays no part. Ids that are not UUIDs are `none` without a query.
Result<Role> tripRole(Conn c, std::string_view userId, std::string_view tripId);

// owner when the caller's group_members row says "owner", editor for any other row, else none.
Result<Role> groupRole(Conn c, std::string_view userId, std::string_view groupId);

// The error an operation answers when the caller may not view (`edit` false) or edit a trip:
// 404 "trip not found" without a role, 403 "viewers cannot edit this trip" for a viewer who
// must edit, and for a failed lookup 503 "database unavailable" (unavailable) or 500
// "internal server error" (the cause kept); nullopt when allowed.
std::optional<Error> tripAccessError(Conn c, const Caller& caller, std::string_view tripId, bool edit);

// The same for membership of a group: 404 "group not found" when the caller is no member.
std::optional<Error> groupMemberError(Conn c, const Caller& caller, std::string_view groupId);

}  // namespace wl::model
