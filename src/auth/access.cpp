#include "auth/access.hpp"

#include <soci/soci.h>

#include "core/crypto.hpp"
#include "core/log.hpp"
#include "db/database.hpp"
#include "http/http_error.hpp"
#include "model/record.hpp"

namespace wl::auth {

namespace {

// Every identifier is a UUID; anything else cannot match a row. Checking first also keeps
// PostgreSQL from failing (and poisoning an open transaction) on a malformed uuid literal.
bool plausibleId(std::string_view id) { return crypto::isUuid(id); }

bool isGroupMember(model::Conn c, const std::string& userId, const std::string& groupId) {
  if (!plausibleId(userId) || !plausibleId(groupId)) return false;
  try {
    bool found = false;
    model::queryRows(c, "SELECT 1 FROM group_members WHERE group_id = ? AND user_id = ? LIMIT 1",
                     {groupId, userId}, [&](const soci::row&) { found = true; });
    return found;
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

std::string TripRole(model::Conn c, std::string_view userIdView, std::string_view tripIdView) {
  const std::string userId(userIdView), tripId(tripIdView);
  if (!plausibleId(userId) || !plausibleId(tripId)) return "none";
  // Both rules in one kept statement, as this runs in front of every trip request: rank 1 is
  // the explicit member row (its role decides), rank 2 membership of the trip's group.
  try {
    int best = 0;
    std::optional<std::string> memberRole;
    model::queryRows(c,
                     "SELECT 1, role FROM trip_members WHERE trip_id = ? AND user_id = ? "
                     "UNION ALL "
                     "SELECT 2, NULL FROM trips t JOIN group_members gm ON gm.group_id = t.group_id "
                     "WHERE t.id = ? AND t.deleted_at IS NULL AND gm.user_id = ?",
                     {tripId, userId, tripId, userId}, [&](const soci::row& r) {
                       const int rank = static_cast<int>(model::getInt(r, 0));
                       if (best == 0 || rank < best) {
                         best = rank;
                         if (rank == 1) memberRole = model::getOptText(r, 1);
                       }
                     });
    if (best == 1) return memberRole && *memberRole == "editor" ? "editor" : "viewer";
    if (best == 2) return "editor";
  } catch (const std::exception& e) {
    log::error("trip membership lookup failed", {{"trip_id", tripId}, {"error", e.what()}});
  }
  return "none";
}

std::string TripRole(db::Database& db, std::string_view userId, std::string_view tripId) {
  db::Session s(db);
  return TripRole(s, userId, tripId);
}

void RequireTripAccess(model::Conn c, const http::Identity& who, std::string_view tripId, bool edit) {
  const std::string role = TripRole(c, who.userId, tripId);
  if (role == "none") throw http::HttpError(404, "trip not found");
  if (edit && role != "editor") throw http::HttpError(403, "viewers cannot edit this trip");
}

void RequireTripAccess(db::Database& db, const http::Identity& who, std::string_view tripId,
                       bool edit) {
  db::Session s(db);
  RequireTripAccess(s, who, tripId, edit);
}

void RequireGroupMember(model::Conn c, const http::Identity& who, std::string_view groupId) {
  if (!isGroupMember(c, who.userId, std::string(groupId))) {
    throw http::HttpError(404, "group not found");
  }
}

void RequireGroupMember(db::Database& db, const http::Identity& who, std::string_view groupId) {
  db::Session s(db);
  RequireGroupMember(s, who, groupId);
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
