/*
 * Answers who may do what: account roles are compared as plain strings, while trip and group
 * rights come from model lookups. TripRole narrows a looked-up role to one of three words, and
 * RequireTripAccess turns that word into a pass or an HttpError. The overloads taking a Database
 * open a Session for the length of one call and delegate; those taking a Conn let a caller check
 * on a connection it already holds.
 */
#include "auth/access.hpp"

#include <soci/soci.h>

#include "core/crypto.hpp"
#include "core/log.hpp"
#include "db/database.hpp"
#include "http/http_error.hpp"
#include "model/access.hpp"
#include "model/record.hpp"

namespace wl::auth {

namespace {

// Every identifier is a UUID; anything else cannot match a row. Checking first also keeps
// PostgreSQL from failing (and poisoning an open transaction) on a malformed uuid literal.
bool plausibleId(std::string_view id) { return crypto::isUuid(id); }

}  // namespace

bool IsAdmin(const http::Identity& who) { return who.userRole == kRoleAdmin; }
bool IsSharer(const http::Identity& who) { return who.userRole == kRoleSharer; }
bool CanManageUsers(const http::Identity& who) { return IsAdmin(who) || IsSharer(who); }

namespace {

// A failed lookup is not a missing trip: the outage is answered as one, its cause logged.
[[noreturn]] void failLookup(const Error& e, std::string_view what) {
  // The cause goes to the log only; the client gets one of two fixed messages. Neither path
  // returns, so callers can dereference their result right after the error check.
  log::error(std::string(what) + " lookup failed", {{"error", e.cause}});
  if (e.kind == ErrorKind::unavailable) throw http::HttpError(503, "database unavailable");
  throw http::HttpError(500, "internal server error");
}

}  // namespace

std::string TripRole(model::Conn c, std::string_view userId, std::string_view tripId) {
  const auto role = model::tripRole(c, userId, tripId);
  if (!role) failLookup(role.error(), "trip membership");
  switch (*role) {
    case Role::none: return "none";
    case Role::viewer: return "viewer";
    // An owner is reported as "editor" too, so callers comparing with "editor" need no further
    // case.
    default: return "editor";
  }
}

std::string TripRole(db::Database& db, std::string_view userId, std::string_view tripId) {
  db::Session s(db);
  return TripRole(s, userId, tripId);
}

void RequireTripAccess(model::Conn c, const http::Identity& who, std::string_view tripId, bool edit) {
  const std::string role = TripRole(c, who.userId, tripId);
  // Tested before the edit rule, so an outsider asking to edit gets 404 and does not learn that
  // the trip exists.
  if (role == "none") throw http::HttpError(404, "trip not found");
  if (edit && role != "editor") throw http::HttpError(403, "viewers cannot edit this trip");
}

void RequireTripAccess(db::Database& db, const http::Identity& who, std::string_view tripId,
                       bool edit) {
  db::Session s(db);
  RequireTripAccess(s, who, tripId, edit);
}

void RequireGroupMember(model::Conn c, const http::Identity& who, std::string_view groupId) {
  const auto role = model::groupRole(c, who.userId, groupId);
  if (!role) failLookup(role.error(), "group membership");
  if (*role == Role::none) {
    throw http::HttpError(404, "group not found");
  }
}

void RequireGroupMember(db::Database& db, const http::Identity& who, std::string_view groupId) {
  db::Session s(db);
  RequireGroupMember(s, who, groupId);
}

std::string UserGroupIDs(std::string_view param) {
  // The parameter name becomes part of the SQL text and only the user id is bound: "u" gives "...
  // user_id = :u".
  return "SELECT group_id FROM group_members WHERE user_id = :" + std::string(param);
}

std::vector<std::string> groupIDs(soci::session& sql, std::string_view userIdView) {
  // soci::use keeps a reference, so this copy has to outlive the loop that fetches the rows.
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
