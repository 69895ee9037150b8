#pragma once
// Explicit members of a trip (editors and viewers beside the trip's group): list, invite by
// e-mail (a person without an account gets one as a member) and remove. Each operation checks
// the caller's access itself and returns the API's errors as values. Safe from any thread.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/caller.hpp"
#include "core/result.hpp"
#include "core/time.hpp"
#include "model/record.hpp"
#include "model/trip_member.hpp"

namespace wl::trips {

struct MemberRow {
  std::string id, userId, name, email, role;
  std::optional<Time> createdAt;
};
// Oldest first. Errors: the access check's (viewing); failure 500 "failed to list trip members".
Result<std::vector<MemberRow>> listMembers(db::Database& db, const Caller& caller, std::string_view tripId);

// "" → "viewer"; anything but "editor" or "viewer" is invalid "role must be editor or viewer".
Result<std::string> memberRole(std::string role);

struct Invited {
  model::TripMember member;
  std::string email;     // the account's
  bool newGuest = false; // the account was made for this invitation
};
// Errors: the access check's (editing); not_found "trip not found"; invalid "email is required",
// the role's; conflict 409 / failure 500 "failed to create member user"; conflict 409 "this
// user has already been invited to this trip"; failure 500 "failed to invite member".
Result<Invited> inviteMember(db::Database& db, const Caller& caller, std::string_view tripId,
                             const std::string& email, const std::string& role);

// Errors: the access check's (editing); not_found "member not found".
Result<void> removeMember(db::Database& db, const Caller& caller, std::string_view tripId,
                          std::string_view userId);

}  // namespace wl::trips
