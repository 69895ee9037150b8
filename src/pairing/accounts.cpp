/*
 * Manages user rows: listing, creating, changing and removing them, and setting the hash of a
 * caller's API token. Rules are checked before the database is touched where the input alone
 * decides, and database exceptions are caught and returned as Result errors with a fixed message.
 * Changes by id go through change(), which reports whether a row was hit, and then reloaded(),
 * which reads the row again for the answer. Some functions check the caller's role themselves and
 * others leave that to whoever calls them.
 */
#include "pairing/accounts.hpp"

#include "auth/access.hpp"
#include "auth/tokens.hpp"
#include "core/crypto.hpp"
#include "db/database.hpp"
#include "db/errors.hpp"
#include "http/body_fields.hpp"
#include "pairing/invites.hpp"
#include "pairing/member_lifecycle.hpp"

namespace wl::pairing {

namespace {

// Must be called from inside a catch block, since it takes its cause from
// std::current_exception().
Error failed(std::string_view message) { return db::failureFrom(std::current_exception(), std::string(message)); }

Result<void> checkLength(std::string_view key, const std::string& text) {
  // The limit counts bytes, so a name in Chinese reaches it with about a third as many characters
  // as one in ASCII.
  if (text.size() > http::kMaxTextBytes) return invalid(std::string(key) + " is too long");
  return {};
}

// The user after a change; `failure` `message` when it cannot be read back.
Result<model::User> reloaded(db::Database& db, const std::string& id, std::string_view message) {
  std::optional<model::User> user;
  try {
    db::Session s(db);
    user = model::findUserByID(s, id);
  } catch (...) {
    return failed(message);
  }
  // The row can disappear between the change and this read, so a missing user is reported as a
  // failure of the operation, not as "not found".
  if (!user) return failure(std::string(message));
  return std::move(*user);
}

// Sets `changes` on the user; `not_found` "user not found" when there is none.
Result<void> change(db::Database& db, const std::string& id, const model::Changes& changes,
                    std::string_view message) {
  long long changed = 0;
  // An id that is not a UUID never reaches the database; changed stays 0 and the answer is the
  // same as for an unknown user.
  if (crypto::isUuid(id)) {
    try {
      db::Session s(db);
      changed = model::update<model::User>(s, id, changes);
    } catch (...) {
      return failed(message);
    }
  }
  if (changed == 0) return notFound("user not found");
  return {};
}

// Sets the caller's api_token_hash; false when no live user row was changed.
bool storeTokenHash(db::Database& db, const std::string& userId, const std::string& hash) {
  // Database errors are not caught here but pass to issueApiToken and revokeApiToken, which each
  // add their own message.
  if (!crypto::isUuid(userId)) return false;
  db::Session s(db);
  // This is hand-written SQL, so it has to set updated_at and leave out deleted users itself.
  return model::exec(s,
                     "UPDATE users SET api_token_hash = ?, updated_at = ? "
                     "WHERE id = ? AND deleted_at IS NULL",
                     {hash, db.clock().now(), userId}) > 0;
}

}  // namespace

// Takes no caller and checks no permission, so access must be decided before the call.
Result<std::vector<ListedUser>> listUsers(db::Database& db) {
  std::vector<model::User> users;
  std::map<std::string, DeviceStatus> statuses;
  try {
    db::Session s(db);
    // The inner blocks give each query its own message; the outer one is left with failures such
    // as a session that cannot be opened.
    try {
      users = model::select<model::User>(s, {.where = {}, .params = {}, .tail = "ORDER BY created_at, id"});
    } catch (...) {
      return failed("failed to list users");
    }
    try {
      std::vector<std::string> ids;
      for (const auto& u : users) ids.push_back(u.id);
      statuses = DeviceStatusesByUser(s, ids);
    } catch (...) {
      return failed("failed to load device status");
    }
  } catch (...) {
    return failed("internal server error");
  }
  std::vector<ListedUser> out;
  for (auto& u : users) {
    const auto it = statuses.find(u.id);
    // The status was looked up before u is moved away, and the second initializer reads only the
    // iterator. Users without an entry get a default DeviceStatus.
    out.push_back({std::move(u), it == statuses.end() ? DeviceStatus{} : it->second});
  }
  return out;
}

Result<void> mayManageUsers(const Caller& who) {
  if (!auth::CanManageUsers(who)) return forbidden("admin or sharer only");
  return {};
}

// The order of the checks decides which error the client sees: permission, email, role, name, then
// lengths. A name that could not be read is therefore reported only once email and role have
// passed.
Result<model::User> createUser(db::Database& db, const Caller& who, NewUser input) {
  if (auto may = mayManageUsers(who); !may) return std::move(may).error();
  model::User user;
  if (!input.email) return std::move(input.email).error();
  user.email = std::move(*input.email);
  if (user.email.empty()) return invalid("email is required");
  if (!input.role) return std::move(input.role).error();
  // An empty role means member; it is filled in before the checks below, so a sharer may leave it
  // out.
  user.role = input.role->empty() ? std::string(auth::kRoleMember) : std::move(*input.role);
  if (user.role != auth::kRoleAdmin && user.role != auth::kRoleSharer && user.role != auth::kRoleMember) {
    return invalid("role must be admin, sharer, or member");
  }
  // Comes after the check for known roles, so a sharer who sends an unknown role gets "invalid",
  // and one who sends "admin" gets "forbidden".
  if (auth::IsSharer(who) && user.role != auth::kRoleMember) return forbidden("sharer can only create members");
  if (!input.name) return std::move(input.name).error();
  user.name = std::move(*input.name);
  if (auto ok = checkLength("name", user.name); !ok) return std::move(ok).error();
  if (auto ok = checkLength("email", user.email); !ok) return std::move(ok).error();
  try {
    db::Session s(db);
    model::insert(s, user);
  } catch (...) {
    // Uniqueness is left to the database instead of a lookup beforehand, so two simultaneous
    // requests for one email cannot both pass.
    if (db::isUniqueViolation(std::current_exception())) return conflict("user already exists");
    return failed("failed to create user");
  }
  return user;
}

Result<std::vector<model::User>> directory(db::Database& db, const Caller& who) {
  if (auto may = mayManageUsers(who); !may) return std::move(may).error();
  try {
    db::Session s(db);
    return model::select<model::User>(
        s, {.where = "is_active = ?", .params = {true}, .tail = "ORDER BY created_at, id"});
  } catch (...) {
    return failed("failed to list directory");
  }
}

Result<model::User> updateUser(db::Database& db, const Caller& who, const std::string& id,
                               const std::optional<std::string>& role, std::optional<bool> active) {
  // Blocks only changes that would take away the caller's own access: setting oneself active or to
  // admin passes. The caller is used for nothing else here, so the right to change other users
  // must be checked beforehand.
  if (id == who.userId && ((active && !*active) || (role && *role != auth::kRoleAdmin))) {
    return invalid("cannot deactivate or demote yourself");
  }
  // The sharer role can be given in createUser but not through this change.
  if (role && *role != auth::kRoleAdmin && *role != auth::kRoleMember) return invalid("role must be admin or member");
  // Ensures that change() gets at least one column to set.
  if (!role && !active) return invalid("nothing to update");
  model::Changes changes;
  if (role) changes.emplace_back("role", *role);
  if (active) changes.emplace_back("is_active", *active);
  if (auto ok = change(db, id, changes, "failed to update user"); !ok) return std::move(ok).error();
  return reloaded(db, id, "failed to update user");
}

// Like updateUser, this relies on its caller for the permission check.
Result<model::User> setAllowPaidAPI(db::Database& db, const std::string& id, bool allow) {
  if (auto ok = change(db, id, {{"allow_paid_api", allow}}, "failed to update paid api flag"); !ok) {
    return std::move(ok).error();
  }
  return reloaded(db, id, "failed to reload user");
}

Result<void> removePendingUser(db::Database& db, const Caller& who, std::string_view id) {
  // Settles first whether this caller may manage the target; the removal then uses the id of the
  // row found, not the raw text.
  auto target = manageableMember(db, who, id);
  if (!target) return std::move(target).error();
  RemoveOutcome outcome;
  try {
    db::Tx tx(db);
    outcome = RemovePendingUser(tx, target->id);
    // Only an actual removal is committed. The two refusals leave the block without a commit and
    // become conflicts below.
    if (outcome == RemoveOutcome::Removed) tx.commit();
  } catch (...) {
    return failed("failed to remove pending user");
  }
  switch (outcome) {
    case RemoveOutcome::HasDeviceHistory:
      return conflict("user already has device pairing history, cannot hard-delete — deactivate instead");
    case RemoveOutcome::HasMembership:
      return conflict(
          "user is already on a group roster or trip membership, cannot hard-delete — deactivate instead");
    case RemoveOutcome::Removed:
      break;
  }
  return {};
}

Result<model::User> currentUser(db::Database& db, const Caller& who) {
  std::optional<model::User> user;
  try {
    // A caller id that is not a UUID skips the query and ends as "user not found".
    if (crypto::isUuid(who.userId)) {
      db::Session s(db);
      user = model::findUserByID(s, who.userId);
    }
  } catch (...) {
    return failed("internal server error");
  }
  if (!user) return notFound("user not found");
  return std::move(*user);
}

Result<std::string> issueApiToken(db::Database& db, const Caller& who) {
  try {
    const auto minted = auth::mintAPIToken();
    // The plain token is returned only after its hash has been stored on a live row. A user has
    // one hash column, so storing the new hash replaces the earlier token.
    if (!storeTokenHash(db, who.userId, minted.hash)) return failure("failed to save token", "no user row updated");
    return minted.token;
  } catch (...) {
    return failed("failed to save token");
  }
}

Result<void> revokeApiToken(db::Database& db, const Caller& who) {
  try {
    // The returned flag is not used, so revoking succeeds even when no live row was changed, and
    // it can be repeated.
    storeTokenHash(db, who.userId, "");
  } catch (...) {
    return failed("failed to revoke token");
  }
  return {};
}

}  // namespace wl::pairing
