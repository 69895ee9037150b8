/*
 * Decides whether a caller may act on a group and hands out the proof objects. Both checks read
 * the role through roleIn, which turns exceptions into an error value, so a failed lookup stays
 * distinct from having no role. requireMember reports such a failure through lookupFailure, while
 * requireRosterOwner logs it and answers as for a missing group.
 */
#include "groups/access.hpp"

#include "auth/access.hpp"
#include "core/crypto.hpp"
#include "core/log.hpp"
#include "db/database.hpp"
#include "db/errors.hpp"
#include "model/access.hpp"

namespace wl::groups {

namespace {

// The caller's role, or the failure of reading it as an error with its cause.
Result<Role> roleIn(db::Database& db, const Caller& who, std::string_view groupId) {
  try {
    db::Session s(db);
    return model::groupRole(s, who.userId, groupId);
  } catch (...) {
    return db::errorFrom(std::current_exception());
  }
}

}  // namespace

Error lookupFailure(const Error& e, std::string_view what) {
  log::error(std::string(what) + " lookup failed", {{"error", e.cause}});
  if (e.kind == ErrorKind::unavailable) return Error{e.kind, "database unavailable", e.cause, 503};
  return failure("internal server error", e.cause);
}

Result<MemberOf> requireMember(db::Database& db, const Caller& who, std::string_view groupId) {
  const auto role = roleIn(db, who, groupId);
  if (!role) return lookupFailure(role.error(), "group membership");
  // A group that does not exist and one the caller is not in get the same answer.
  if (*role == Role::none) return notFound(std::string(kGroupNotFound));
  return MemberOf(who, std::string(groupId));
}

Result<RosterOwnerOf> requireRosterOwner(db::Database& db, const Caller& who, std::string_view groupId,
                                         bool adminAllowed) {
  if (!crypto::isUuid(groupId)) return notFound(std::string(kGroupNotFound));
  // An admin passes without a role lookup, so this proof does not show that the group exists. The
  // id format is checked before this, for admins too.
  if (adminAllowed && auth::IsAdmin(who)) return RosterOwnerOf(who, std::string(groupId));
  const auto role = roleIn(db, who, groupId);
  if (role && *role == Role::owner) return RosterOwnerOf(who, std::string(groupId));
  if (!role) {
    // Answered like a missing group so nothing is revealed; the cause is kept here.
    log::error("group roster check failed", {{"group_id", std::string(groupId)}, {"error", role.error().cause}});
  }
  return notFound(std::string(kGroupNotFound));
}

}  // namespace wl::groups
