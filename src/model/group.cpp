/*
 * Binds the three group entities by position and builds a membership condition for other queries.
 */
#include "model/group.hpp"

namespace wl::model {

FieldList bindFields(Group& g) {
  return {&g.id, &g.name, &g.created_by, &g.created_at};
}

FieldList bindFields(GroupMember& g) {
  return {&g.id, &g.group_id, &g.user_id, &g.nickname, &g.role, &g.created_at};
}

FieldList bindFields(GroupMessage& g) {
  return {&g.id, &g.group_id, &g.user_id, &g.content, &g.created_at};
}

std::string inUserGroups(std::string_view column) {
  // A NULL column never satisfies IN, so rows without a group drop out.
  return std::string(column) + " IN (SELECT group_id FROM group_members WHERE user_id = ?)";
}

}  // namespace wl::model
