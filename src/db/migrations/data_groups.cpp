// Migration 4: content that predates groups (trips, places, albums without a group) moves into
// a default group owned by the first administrator. Without an administrator there is no
// owner to give it, so the migration defers until the administrator bootstrap has made one.
#include <soci/soci.h>

#include <string>
#include <vector>

#include "core/crypto.hpp"
#include "core/log.hpp"
#include "db/migrations/data_support.hpp"
#include "db/migrations/migrations.hpp"

namespace wl::db::migrations {

namespace {

// Half of the lookup key in migrate4: a group with exactly this name, created by the chosen
// administrator, is reused instead of a second one being made.
constexpr const char* kDefaultGroupName = "My Group";

// Matches on group and user alone and ignores the role, so a person who is already in the group
// under another role counts as present and keeps that role.
bool hasMembership(Tx& tx, const std::string& groupId, const std::string& userId) {
  long long n = 0;
  tx.sql() << "SELECT COUNT(*) FROM group_members WHERE group_id = :p1 AND user_id = :p2",
      soci::use(groupId), soci::use(userId), soci::into(n);
  return n > 0;
}

// Inserts without looking for an existing row, so callers ask hasMembership first. The nickname is
// stored as an empty string, not NULL.
void addMembership(Tx& tx, const std::string& groupId, const std::string& userId,
                   const std::string& role) {
  const std::string id = crypto::uuidV4();
  const std::string nickname;
  const std::string created = support::nowText();
  tx.sql() << "INSERT INTO group_members (id, group_id, user_id, nickname, role, created_at) "
              "VALUES (:p1, :p2, :p3, :p4, :p5, :p6)",
      soci::use(id), soci::use(groupId), soci::use(userId), soci::use(nickname), soci::use(role),
      soci::use(created);
}

}  // namespace

void migrate4(Tx& tx) {
  long long orphans = 0;
  // The three subqueries add up to one number: 2 trips, 0 places and 1 album without a group give
  // 3.
  tx.sql() << "SELECT (SELECT COUNT(*) FROM trips WHERE group_id IS NULL)"
              " + (SELECT COUNT(*) FROM places WHERE group_id IS NULL)"
              " + (SELECT COUNT(*) FROM albums WHERE group_id IS NULL)",
      soci::into(orphans);
  // This comes before the administrator lookup, so a database with nothing to move finishes even
  // when it has no administrator yet.
  if (orphans == 0) return;

  std::string adminId;
  std::string lookupError;
  try {
    const std::string role = "admin";
    soci::indicator ind = soci::i_null;
    // With several administrators the one with the earliest created_at becomes the owner.
    tx.sql() << "SELECT id FROM users WHERE role = :p1 ORDER BY created_at LIMIT 1", soci::use(role),
        soci::into(adminId, ind);
    if (!tx.sql().got_data() || ind != soci::i_ok) lookupError = "record not found";
  } catch (const std::exception& e) {
    // A lookup that throws is treated like one that finds nobody: both lead to the deferral below,
    // not to a failed migration.
    lookupError = e.what();
  }
  if (!lookupError.empty()) {
    log::warn("group container migration deferred: no admin user yet", {{"error", lookupError.c_str()}});
    // Nothing has been written up to here, so leaving by exception abandons no partial work.
    throw MigrationDeferred();
  }

  const std::string groupName = kDefaultGroupName;
  std::string groupId;
  try {
    soci::indicator ind = soci::i_null;
    tx.sql() << "SELECT id FROM groups WHERE created_by = :p1 AND name = :p2 ORDER BY created_at LIMIT 1",
        soci::use(adminId), soci::use(groupName), soci::into(groupId, ind);
    // An empty groupId is the signal for the creation step below, so it is cleared whenever the
    // lookup gave no usable id.
    if (!tx.sql().got_data() || ind != soci::i_ok) groupId.clear();
  } catch (const std::exception& e) {
    throw support::wrap("look up default group", e);
  }
  if (groupId.empty()) {
    try {
      groupId = crypto::uuidV4();
      const std::string created = support::nowText();
      tx.sql() << "INSERT INTO groups (id, name, created_by, created_at) VALUES (:p1, :p2, :p3, :p4)",
          soci::use(groupId), soci::use(groupName), soci::use(adminId), soci::use(created);
    } catch (const std::exception& e) {
      throw support::wrap("create default group", e);
    }
  }

  bool adminIsMember = false;
  try {
    // A reused group may already contain the administrator, and a second insert would give them
    // two memberships.
    adminIsMember = hasMembership(tx, groupId, adminId);
  } catch (const std::exception& e) {
    throw support::wrap("look up group owner", e);
  }
  if (!adminIsMember) {
    try {
      addMembership(tx, groupId, adminId, "owner");
    } catch (const std::exception& e) {
      throw support::wrap("seed group owner", e);
    }
  }

  // The ids are gathered first and the rowset ends with the try block, so no read is still open on
  // this session while memberships are inserted.
  std::vector<std::string> userIds;
  try {
    const int notGuest = 0;
    const int active = 1;
    // Guests and inactive accounts are left out and get no membership here.
    soci::rowset<std::string> rs =
        (tx.sql().prepare << "SELECT id FROM users WHERE is_guest = :p1 AND is_active = :p2 "
                             "ORDER BY created_at, id",
         soci::use(notGuest), soci::use(active));
    for (const auto& id : rs) userIds.push_back(id);
  } catch (const std::exception& e) {
    throw support::wrap("read existing users", e);
  }
  for (const auto& userId : userIds) {
    // The administrator was handled above as owner; the others join as plain members.
    if (userId == adminId) continue;
    try {
      if (!hasMembership(tx, groupId, userId)) addMembership(tx, groupId, userId, "member");
    } catch (const std::exception& e) {
      throw support::wrap("add " + userId + " to the default group", e);
    }
  }

  // Table names come from this fixed list, never from outside input.
  for (const char* table : {"trips", "places", "albums"}) {
    try {
      // Runs after the group exists, because its id is what gets written. The NULL test leaves
      // content that already has a group where it is.
      tx.sql() << std::string("UPDATE ") + table + " SET group_id = :p1 WHERE group_id IS NULL",
          soci::use(groupId);
    } catch (const std::exception& e) {
      throw support::wrap(std::string("assign orphaned ") + table, e);
    }
  }

  log::info("group container migration: assigned orphaned content to default group",
            {{"group_id", groupId.c_str()}, {"owner_user_id", adminId.c_str()}});
}

}  // namespace wl::db::migrations
