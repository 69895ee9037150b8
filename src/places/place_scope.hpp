#pragma once
// Who may see a place: exactly the members of the place's group (administrators included
// only through membership). Every operation on places applies these rules; a place outside
// the caller's scope is answered like a missing one. Database errors propagate.
// Safe from any thread.
#include <string>
#include <string_view>
#include <unordered_set>

#include "model/place.hpp"
#include "model/record.hpp"

namespace wl::places {

// A condition on places.group_id with '?' placeholders and its bound values.
struct ScopeCondition {
  std::string sql;
  model::Params params;
};

// "group_id IN (<the caller's group ids>)" as one sub-query, bound to the caller's user id.
// With `alias` the column is qualified ("p.group_id").
ScopeCondition placeScopeSQL(std::string_view userId, std::string_view alias = {});

// False when the place has no group; else whether the caller is a member of that group.
bool PlaceVisibleTo(model::Conn c, std::string_view userId, const model::Place& place);

// Loads the place by id (not deleted, any status); false when missing or not visible.
bool placeVisibleByID(model::Conn c, std::string_view userId, std::string_view placeId);

// The visible place, or nullopt when it is missing, deleted or outside the caller's groups.
std::optional<model::Place> findVisiblePlace(model::Conn c, std::string_view userId,
                                             std::string_view placeId);

// Whether `placeId` names a place (not deleted, any status) of the group `groupId`: the test for
// a link from another group's row (a photo) to a place, which must stay within one group.
bool placeInGroup(model::Conn c, std::string_view placeId, std::string_view groupId);

// Ids of every non-deleted place (any status) in the caller's groups.
std::unordered_set<std::string> allowedPlaceIDs(model::Conn c, std::string_view userId);

}  // namespace wl::places
