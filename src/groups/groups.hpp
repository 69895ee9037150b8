#pragma once
// Groups, their rosters and their conversations: the operations every entry point shares.
// Each takes the caller and typed inputs and returns a typed value or an `Error` whose message
// is the API's own text. The statements they run are named in group_store.hpp. Safe from any
// thread; nothing returned refers to the database.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/caller.hpp"
#include "core/result.hpp"
#include "core/time.hpp"
#include "groups/access.hpp"
#include "model/group.hpp"

namespace wl::db {
class Database;
}

namespace wl::groups {

inline constexpr std::size_t kMaxMessageChars = 2000;
inline constexpr int kMessageListLimit = 100;

// A group as an administrator's overview lists it.
struct GroupOverview {
  std::string id;
  std::string name;
  std::string ownerName;  // the creator's name, else email
  long long memberCount = 0;
  std::optional<Time> createdAt;
};

// A group as one of its members lists it.
struct MyGroup {
  std::string id;
  std::string name;
  std::string createdBy;
  std::optional<Time> createdAt;
  long long memberCount = 0;
  bool isOwner = false;
};

struct RosterEntry {
  std::string id;
  std::string userId;
  std::string name;
  std::string email;
  std::string role;
  std::optional<Time> createdAt;
};

struct MessageEntry {
  std::string id;
  std::string userId;
  std::string userName;  // the author's name, else email
  std::string content;
  std::optional<Time> createdAt;
};

// `forbidden` "only admin or sharer can create groups" unless the caller is an admin or sharer:
// checked by createGroup too; an entry point may ask first, before it reads its input.
Result<void> mayCreateGroups(const Caller& who);
// A new group named `name` (trimmed) with the caller as its owner.
Result<model::Group> createGroup(db::Database& db, const Caller& who, std::string_view name);

// Every group (admins only, `forbidden` "admin only" otherwise), oldest first.
Result<std::vector<GroupOverview>> listAllGroups(db::Database& db, const Caller& who);
// The caller's groups, oldest first.
Result<std::vector<MyGroup>> listMyGroups(db::Database& db, const Caller& who);

// Deletes the group (roster owner or admin): its trips and places are soft-deleted, its albums
// removed with their photos detached (ownerless ones go to the caller), its messages, roster
// and pairing codes removed, so no row is left referring to it. All or nothing.
Result<void> deleteGroup(db::Database& db, const Caller& who, std::string_view groupId);

// The roster in joining order.
Result<std::vector<RosterEntry>> listMembers(db::Database& db, const MemberOf& access);
// Adds an active user; `conflict` "user already in group" when already a member.
Result<model::GroupMember> addMember(db::Database& db, const RosterOwnerOf& access, std::string_view userId);
// Removes a member; `not_found` "member not found" when there is none.
Result<void> removeMember(db::Database& db, const RosterOwnerOf& access, std::string_view userId);

// The latest kMessageListLimit messages, oldest first.
Result<std::vector<MessageEntry>> listMessages(db::Database& db, const MemberOf& access);
// Posts `content` (trimmed, 1..kMaxMessageChars code points) as the caller.
Result<model::GroupMessage> postMessage(db::Database& db, const MemberOf& access, std::string_view content);

}  // namespace wl::groups
