#pragma once
// Who may touch a group's roster and conversation. Anyone without the right learns nothing
// about the group: every refusal is `not_found` "group not found", never `forbidden`. A check
// that passes hands back a proof, which the operations on the roster and the messages require,
// so no entry point can call them unchecked. Reads current rows; safe from any thread.
#include <string>
#include <string_view>

#include "core/caller.hpp"
#include "core/result.hpp"

namespace wl::db {
class Database;
}

namespace wl::groups {

inline constexpr std::string_view kGroupNotFound = "group not found";

// The caller is on the group's roster (any role). Made only by requireMember.
class MemberOf {
 public:
  const Caller& caller() const { return caller_; }
  const std::string& groupId() const { return groupId_; }

 private:
  MemberOf(Caller c, std::string g) : caller_(std::move(c)), groupId_(std::move(g)) {}
  friend Result<MemberOf> requireMember(db::Database& db, const Caller& who, std::string_view groupId);
  Caller caller_;
  std::string groupId_;
};

// The caller owns the group's roster. Made only by requireRosterOwner.
class RosterOwnerOf {
 public:
  const Caller& caller() const { return caller_; }
  const std::string& groupId() const { return groupId_; }

 private:
  RosterOwnerOf(Caller c, std::string g) : caller_(std::move(c)), groupId_(std::move(g)) {}
  friend Result<RosterOwnerOf> requireRosterOwner(db::Database& db, const Caller& who, std::string_view groupId,
                                                  bool adminAllowed);
  Caller caller_;
  std::string groupId_;
};

// A failed access lookup (`what`: "group membership", "trip membership"): logged with its
// cause and returned as an outage (`unavailable` 503 "database unavailable") or a fault
// (`failure` "internal server error"), never as a missing row.
Error lookupFailure(const Error& e, std::string_view what);

// Any member of the group. A failed lookup is no missing group: it is logged and returned as
// `unavailable` "database unavailable" (503) or `failure` "internal server error".
Result<MemberOf> requireMember(db::Database& db, const Caller& who, std::string_view groupId);

// A roster owner of the group; an admin too where `adminAllowed` (deletion). A failed lookup
// is logged and answered like a missing group.
Result<RosterOwnerOf> requireRosterOwner(db::Database& db, const Caller& who, std::string_view groupId,
                                         bool adminAllowed);

}  // namespace wl::groups
