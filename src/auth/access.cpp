#include "auth/access.hpp"

#include <soci/soci.h>

#include "core/crypto.hpp"
#include "core/log.hpp"
#include "db/database.hpp"
#include "http/http_error.hpp"

namespace wl::auth {

namespace {

// Every identifier is a UUID; anything else cannot match a row. Checking first also keeps
// PostgreSQL from failing (and poisoning an open transaction) on a malformed uuid literal.
bool plausibleId(std::string_view id) { return crypto::isUuid(id); }

bool isGroupMember(soci::session& sql, const std::string& userId, const std::string& groupId) {
  if (!plausibleId(userId) || !plausibleId(groupId)) return false;
  try {
    long long n = 0;
    sql << "SELECT COUNT(*) FROM group_members WHERE group_id = :g AND user_id = :u",
        soci::into(n), soci::use(groupId), soci::use(userId);
    return n > 0;
  } catch (const std::exception& e) {
    // Answered as "not a member", which reveals nothing; the cause is kept in the log.
    log::error("group membership lookup failed", {{"group_id", groupId}, {"error", e.what()}});
    return false;
  }
}

}  // namespace

bool IsAdmin(const http::Identity& who) { return who.userRole == kRoleAdmin; }
bool IsSharer(const http::Identity& who) { return who.userRole == kRoleSharer; }
bool CanManageUsers(const http::Identity& who) { return IsAdmin(who) || IsSharer(who); }

std::string TripRole(soci::session& sql, std::string_view userIdView, std::string_view tripIdView) {
  const std::string userId(userIdView), tripId(tripIdView);
  if (!plausibleId(userId) || !plausibleId(tripId)) return "none";
  try {
    std::string role;
    soci::indicator ind = soci::i_ok;
    sql << "SELECT role FROM trip_members WHERE trip_id = :t AND user_id = :u",
        soci::into(role, ind), soci::use(tripId), soci::use(userId);
    if (sql.got_data()) return ind == soci::i_ok && role == "editor" ? "editor" : "viewer";
  } catch (const std::exception& e) {
    log::error("trip membership lookup failed", {{"trip_id", tripId}, {"error", e.what()}});
    return "none";
  }
  try {
    std::string groupId;
    soci::indicator ind = soci::i_ok;
    sql << "SELECT group_id FROM trips WHERE id = :t AND deleted_at IS NULL",
        soci::into(groupId, ind), soci::use(tripId);
    if (sql.got_data() && ind == soci::i_ok && !groupId.empty() &&
        isGroupMember(sql, userId, groupId)) {
      return "editor";
    }
  } catch (const std::exception& e) {
    log::error("trip group lookup failed", {{"trip_id", tripId}, {"error", e.what()}});
  }
  return "none";
}

std::string TripRole(db::Database& db, std::string_view userId, std::string_view tripId) {
  db::Session s(db);
  return TripRole(s.sql(), userId, tripId);
}

void RequireTripAccess(soci::session& sql, const http::Identity& who, std::string_view tripId,
                       bool edit) {
  const std::string role = TripRole(sql, who.userId, tripId);
  if (role == "none") throw http::HttpError(404, "trip not found");
  if (edit && role != "editor") throw http::HttpError(403, "viewers cannot edit this trip");
}

void RequireTripAccess(db::Database& db, const http::Identity& who, std::string_view tripId,
                       bool edit) {
  db::Session s(db);
  RequireTripAccess(s.sql(), who, tripId, edit);
}

void RequireGroupMember(soci::session& sql, const http::Identity& who, std::string_view groupId) {
  if (!isGroupMember(sql, who.userId, std::string(groupId))) {
    throw http::HttpError(404, "group not found");
  }
}

void RequireGroupMember(db::Database& db, const http::Identity& who, std::string_view groupId) {
  db::Session s(db);
  RequireGroupMember(s.sql(), who, groupId);
}

std::string UserGroupIDs(std::string_view param) {
  return "SELECT group_id FROM group_members WHERE user_id = :" + std::string(param);
}

std::vector<std::string> groupIDs(soci::session& sql, std::string_view userIdView) {
  const std::string userId(userIdView);
  std::vector<std::string> out;
  if (!plausibleId(userId)) return out;
  soci::rowset<std::string> rows =
      (sql.prepare << "SELECT group_id FROM group_members WHERE user_id = :u", soci::use(userId));
  for (const auto& id : rows) out.push_back(id);
  return out;
}

std::vector<std::string> groupIDs(db::Database& db, std::string_view userId) {
  db::Session s(db);
  return groupIDs(s.sql(), userId);
}

}  // namespace wl::auth
