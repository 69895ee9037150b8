#pragma once
// Hard deletion of a user who never joined: only a user without any device history and
// without group or trip memberships may disappear for good; everyone else is deactivated.
#include <string_view>

#include "model/record.hpp"

namespace wl::pairing {

// The outcome of RemovePendingUser. The two refusals are distinct values that callers compare
// against; the user and its codes are untouched by either.
enum class RemoveOutcome {
  Removed,
  HasDeviceHistory,  // "pairing: user has device history, cannot hard delete"
  HasMembership,     // "pairing: user has group/trip membership, cannot hard delete"
};

// The message of a refusal ("" for Removed).
std::string_view removeOutcomeMessage(RemoveOutcome outcome);

// REQUIRES: `c` is inside the caller's transaction.
// Refuses a user with any device token (revoked ones count) or any group/trip membership;
// else deletes the user's pairing codes and the user row itself (bypassing soft deletion).
// Throws std::runtime_error "pairing: user not found" for a missing or deleted user, and the
// database's error for any failure; the caller's transaction then rolls back.
RemoveOutcome RemovePendingUser(model::Conn c, std::string_view userId);

}  // namespace wl::pairing
