#pragma once
// People of the workspace: the user list with pairing status, direct creation, the directory
// used to pick people, role and activity changes, the paid-API permission, the hard deletion
// of users who never joined, and the caller's own account and personal API token. Safe from any thread.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/caller.hpp"
#include "core/result.hpp"
#include "model/user.hpp"
#include "pairing/pairing.hpp"

namespace wl::db {
class Database;
}

namespace wl::pairing {

struct ListedUser {
  model::User user;
  DeviceStatus status;
};
// Every user, oldest first, with whether they joined and how many devices they ever had.
Result<std::vector<ListedUser>> listUsers(db::Database& db);

// `forbidden` "admin or sharer only" unless the caller is one.
Result<void> mayManageUsers(const Caller& who);

// The fields as sent: each its text ("" when absent), or why it could not be read, which is
// answered when the rules reach that field.
struct NewUser {
  Result<std::string> email = std::string();
  Result<std::string> role = std::string();  // "": "member"
  Result<std::string> name = std::string();
};
// A user made directly: admin or sharer; a sharer makes members only; `conflict` "user already
// exists" for a taken email.
Result<model::User> createUser(db::Database& db, const Caller& who, NewUser input);

// The active users, oldest first (admin or sharer).
Result<std::vector<model::User>> directory(db::Database& db, const Caller& who);

// Changes a user's role ("admin" or "member") and/or activity; nobody deactivates or demotes
// themselves. The user after it.
Result<model::User> updateUser(db::Database& db, const Caller& who, const std::string& id,
                               const std::optional<std::string>& role, std::optional<bool> active);

// The user after setting whether they may use paid outside services.
Result<model::User> setAllowPaidAPI(db::Database& db, const std::string& id, bool allow);

// Hard-deletes a user who never paired a device nor joined a roster (`conflict` otherwise).
Result<void> removePendingUser(db::Database& db, const Caller& who, std::string_view id);

// The caller's own user row; `not_found` "user not found".
Result<model::User> currentUser(db::Database& db, const Caller& who);
// A fresh personal API token for the caller, replacing any earlier one (only its hash is kept).
Result<std::string> issueApiToken(db::Database& db, const Caller& who);
// The caller's personal API token stops working.
Result<void> revokeApiToken(db::Database& db, const Caller& who);

}  // namespace wl::pairing
