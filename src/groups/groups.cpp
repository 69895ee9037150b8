/*
 * Carries out the group operations: check the caller and the input, run the statements, copy rows
 * into plain structs, and turn exceptions into an Error. Some operations take a Caller and check
 * it themselves, or need no more than its id; the roster and message operations take a MemberOf or
 * RosterOwnerOf, which supplies the group id, and repeat no access check. Single statements run on
 * a Session, while creating and deleting a group use a Tx that must reach commit().
 */
#include "groups/groups.hpp"

#include <soci/soci.h>

#include <algorithm>
#include <exception>

#include "auth/access.hpp"
#include "core/crypto.hpp"
#include "core/text.hpp"
#include "db/database.hpp"
#include "db/errors.hpp"
#include "groups/group_store.hpp"
#include "model/user.hpp"

namespace wl::groups {

namespace {

// Counts the bytes that are not UTF-8 continuation bytes, whose top two bits are 10. For "é",
// bytes C3 A9, C3 masks to C0 and counts, A9 masks to 80 and does not, giving 1. The text is not
// validated.
std::size_t codePointCount(std::string_view utf8) {
  return static_cast<std::size_t>(
      std::count_if(utf8.begin(), utf8.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

std::string nameOrEmail(const std::string& name, const std::string& email) {
  return name.empty() ? email : name;
}

// A failure the API has always answered with the generic 500.
Error unexpected() { return db::failureFrom(std::current_exception(), "internal server error"); }

}  // namespace

Result<void> mayCreateGroups(const Caller& who) {
  if (!auth::CanManageUsers(who)) return forbidden("only admin or sharer can create groups");
  return {};
}

Result<model::Group> createGroup(db::Database& db, const Caller& who, std::string_view rawName) {
  if (auto may = mayCreateGroups(who); !may) return std::move(may).error();
  const std::string name = trimSpace(rawName);
  if (name.empty()) return invalid("name is required");
  model::Group group;
  group.name = name;
  group.created_by = who.userId;
  try {
    // The group and its owner's roster row share one transaction, so that no group is left without
    // an owner when the second insert fails.
    db::Tx tx(db);
    model::insert(tx, group);
    model::GroupMember owner;
    owner.group_id = group.id;
    owner.user_id = who.userId;
    owner.role = "owner";
    model::insert(tx, owner);
    tx.commit();
  } catch (...) {
    return db::failureFrom(std::current_exception(), "failed to create group");
  }
  return group;
}

Result<std::vector<GroupOverview>> listAllGroups(db::Database& db, const Caller& who) {
  if (!auth::IsAdmin(who)) return forbidden("admin only");
  std::vector<GroupOverview> out;
  try {
    db::Session s(db);
    // The indexes follow the SELECT list of eachGroup. Columns 2 and 3, the creator's name and
    // email, merge into one field, so the struct has one field fewer than the row has columns.
    store::eachGroup(s, [&](const soci::row& r) {
      out.push_back({model::getText(r, 0), model::getText(r, 1),
                     nameOrEmail(model::getText(r, 2), model::getText(r, 3)), model::getInt(r, 4),
                     model::getTime(r, 5)});
    });
  } catch (...) {
    return db::failureFrom(std::current_exception(), "failed to list groups");
  }
  return out;
}

Result<std::vector<MyGroup>> listMyGroups(db::Database& db, const Caller& who) {
  std::vector<MyGroup> out;
  // A caller whose id is not a UUID gets an empty list, not an error, and no query runs.
  if (!crypto::isUuid(who.userId)) return out;
  try {
    db::Session s(db);
    store::eachGroupOf(s, who.userId, [&](const soci::row& r) {
      out.push_back({model::getText(r, 0), model::getText(r, 1), model::getText(r, 2), model::getTime(r, 3),
                     model::getInt(r, 4), model::getInt(r, 5) != 0});
    });
  } catch (...) {
    return db::failureFrom(std::current_exception(), "failed to list groups");
  }
  return out;
}

Result<void> deleteGroup(db::Database& db, const Caller& who, std::string_view groupId) {
  auto access = requireRosterOwner(db, who, groupId, true);
  if (!access) return std::move(access).error();
  try {
    db::Tx tx(db);
    // False means the group row was already gone when the delete ran, in spite of the access check
    // above. Returning here skips commit(), so the updates made earlier in the cascade are not
    // committed either.
    if (!store::deleteGroupCascade(tx, groupId, db.clock().now(), who.userId)) {
      return notFound(std::string(kGroupNotFound));
    }
    tx.commit();
  } catch (...) {
    return db::failureFrom(std::current_exception(), "failed to delete group");
  }
  return {};
}

Result<std::vector<RosterEntry>> listMembers(db::Database& db, const MemberOf& access) {
  std::vector<RosterEntry> out;
  try {
    db::Session s(db);
    store::eachMember(s, access.groupId(), [&](const soci::row& r) {
      out.push_back({model::getText(r, 0), model::getText(r, 1), model::getText(r, 2), model::getText(r, 3),
                     model::getText(r, 4), model::getTime(r, 5)});
    });
  } catch (...) {
    // unexpected() reads std::current_exception(), so call it only inside a catch block.
    return unexpected();
  }
  return out;
}

Result<model::GroupMember> addMember(db::Database& db, const RosterOwnerOf& access, std::string_view rawUserId) {
  const std::string userId = trimSpace(rawUserId);
  if (userId.empty()) return invalid("user_id is required");
  std::optional<model::User> user;
  try {
    // Text that is not a UUID skips the lookup and leaves user empty, so it gets the same "user
    // not found" as an unknown id.
    if (crypto::isUuid(userId)) {
      db::Session s(db);
      user = model::findUserByID(s, userId);
    }
  } catch (...) {
    return unexpected();
  }
  if (!user) return notFound("user not found");
  if (!user->is_active) return invalid("can only add active, regular members");
  model::GroupMember member;
  member.group_id = access.groupId();
  member.user_id = userId;
  member.role = "member";
  try {
    db::Session s(db);
    model::insert(s, member);
  } catch (...) {
    // Membership is not looked up beforehand; the unique constraint decides. Two requests adding
    // the same user at once therefore end in one row and one conflict. This test must come before
    // the general failure below, which would hide the duplicate.
    if (db::isUniqueViolation(std::current_exception())) return conflict("user already in group");
    return db::failureFrom(std::current_exception(), "failed to add group member");
  }
  return member;
}

Result<void> removeMember(db::Database& db, const RosterOwnerOf& access, std::string_view userId) {
  long long removed = 0;
  try {
    // An id that is not a UUID leaves removed at 0 and so ends in the same answer as a user who is
    // not on the roster.
    if (crypto::isUuid(userId)) {
      db::Session s(db);
      removed = store::deleteMember(s, access.groupId(), userId);
    }
  } catch (...) {
    return unexpected();
  }
  if (removed == 0) return notFound("member not found");
  return {};
}

Result<std::vector<MessageEntry>> listMessages(db::Database& db, const MemberOf& access) {
  std::vector<MessageEntry> out;
  try {
    db::Session s(db);
    store::eachLatestMessage(s, access.groupId(), kMessageListLimit, [&](const soci::row& r) {
      out.push_back({model::getText(r, 0), model::getText(r, 1),
                     nameOrEmail(model::getText(r, 2), model::getText(r, 3)), model::getText(r, 4),
                     model::getTime(r, 5)});
    });
  } catch (...) {
    return unexpected();
  }
  // The query sorts newest first so that its LIMIT keeps the latest messages; reversing restores
  // reading order. Of 250 messages it returns numbers 250 down to 151, and the caller gets 151 up
  // to 250.
  std::reverse(out.begin(), out.end());
  return out;
}

Result<model::GroupMessage> postMessage(db::Database& db, const MemberOf& access, std::string_view rawContent) {
  const std::string content = trimSpace(rawContent);
  if (content.empty()) return invalid("content is required");
  // The limit applies after trimming and to code points, not bytes: 2000 two-byte letters take
  // 4000 bytes and pass, while 2001 ASCII letters are refused.
  if (codePointCount(content) > kMaxMessageChars) return invalid("content too long (max 2000)");
  model::GroupMessage message;
  message.group_id = access.groupId();
  message.user_id = access.caller().userId;
  message.content = content;
  try {
    db::Session s(db);
    model::insert(s, message);
  } catch (...) {
    return db::failureFrom(std::current_exception(), "failed to post message");
  }
  return message;
}

}  // namespace wl::groups
