#pragma once
// Group (`groups`), GroupMember (`group_members`, unique per group and user, roles "owner" and
// "member") and GroupMessage (`group_messages`).
#include <string>
#include <string_view>

#include "model/record.hpp"

namespace wl::model {

struct Group {
  static constexpr const char* kTable = "groups";
  std::string id;
  std::string name;
  std::string created_by;
  Time created_at{};
};
FieldList bindFields(Group& g);

struct GroupMember {
  static constexpr const char* kTable = "group_members";
  std::string id;
  std::string group_id;
  std::string user_id;
  std::string nickname;  // JSON if set
  std::string role;      // default "member"
  Time created_at{};
};
FieldList bindFields(GroupMember& m);

struct GroupMessage {
  static constexpr const char* kTable = "group_messages";
  std::string id;
  std::string group_id;
  std::string user_id;
  std::string content;
  Time created_at{};
};
FieldList bindFields(GroupMessage& m);

// The condition "`column` is one of the user's groups", with one '?' for the user's id.
// `column` is code, never input (e.g. "group_id", "p.group_id").
std::string inUserGroups(std::string_view column);

}  // namespace wl::model
