#pragma once
// What every trip operation checks first, and how a caught failure becomes an error. The
// operations below the handlers return these errors in the API's words; the handler layer only
// maps kinds to statuses. Safe from any thread.
#include <string_view>

#include "core/caller.hpp"
#include "core/result.hpp"
#include "model/record.hpp"

namespace wl::trips {

inline constexpr std::string_view kTripNotFound = "trip not found";

// The caller's role on the trip, or: not_found "trip not found" when the caller has none (or
// the trip does not exist), forbidden "viewers cannot edit this trip" when `edit` and the
// caller only views; a failed lookup is unavailable 503 "database unavailable" or failure 500
// "internal server error", its cause logged, never "not found".
Result<Role> checkAccess(model::Conn c, const Caller& caller, std::string_view tripId, bool edit);
Result<Role> checkAccess(db::Database& db, const Caller& caller, std::string_view tripId, bool edit);

// The caller may edit the trip (checkAccess) and it exists (else not_found "trip not found"):
// what a malformed request to change the trip is answered with first.
Result<void> checkTripEdit(db::Database& db, const Caller& caller, std::string_view tripId);

// not_found "group not found" unless the caller is a member of the group; a failed lookup as
// in checkAccess.
Result<void> checkGroupMember(model::Conn c, const Caller& caller, std::string_view groupId);

// For use in a catch block: the failure in flight answered 500 `message` whatever its kind
// (the API fixes that status), its text kept as the cause.
Error storeFailure(std::string_view message);
// The same, except that a row that already exists answers 409 `conflictMessage`.
Error storeFailure(std::string_view conflictMessage, std::string_view message);

}  // namespace wl::trips
