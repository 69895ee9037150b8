/*
 * Turns a pairing code into a device token in two phases. redeemCode checks the input and reads
 * the code's row in a short session, then redeemUsable either replays an earlier pairing or
 * consumes the code in one transaction. An Attempt carries the hash, key, secret and that first
 * copy of the row through the steps. The copy only chooses the path: claimCode reads the row again
 * inside the transaction, and its conditional update has the last word on a single-use code.
 */
#include "pairing/redeem.hpp"

#include <optional>

#include "auth/tokens.hpp"
#include "core/crypto.hpp"
#include "core/log.hpp"
#include "db/database.hpp"
#include "db/errors.hpp"
#include "db/sql.hpp"
#include "model/device_token.hpp"
#include "model/pairing.hpp"
#include "pairing/idempotency.hpp"
#include "pairing/pairing.hpp"

namespace wl::pairing {

namespace {

Error refused() { return invalid(std::string(kInvalidCode)); }

// A refusal raised inside the consuming transaction.
struct CodeRefused {};

// A missing, malformed, unknown or inactive user gives nullopt alike, and the callers turn that
// into a refusal. The uuid test comes first, so a malformed id never reaches the query.
std::optional<model::User> activeUser(model::Conn c, const std::optional<std::string>& id) {
  if (!id || !crypto::isUuid(*id)) return std::nullopt;
  auto user = model::findUserByID(c, *id);
  if (!user || !user->is_active) return std::nullopt;
  return user;
}

struct Attempt {
  std::string codeHash;
  std::string key;
  std::string deviceName;
  // Read before the transaction, so its used_at may be out of date by the time the code is
  // claimed.
  model::PairingToken token;
  std::string secret;  // the idempotency secret; empty without a key
};

// The request that consumed this single-use code, retried with its key.
Result<Redeemed> replayConsumed(db::Database& db, const Attempt& a) {
  const auto& t = a.token;
  // The key must equal the one stored by recordReplayKey. A code consumed without a key, or whose
  // key could not be recorded, has nothing to match and stays refused.
  if (a.key.empty() || t.consumed_idempotency_key != a.key || !t.consumed_device_token_id) return refused();
  if (!crypto::isUuid(*t.consumed_device_token_id)) return refused();
  // The plain token is not kept anywhere, so it is derived again from the same three inputs and
  // its hash compared with the recorded device. A different secret would give another hash and end
  // in a refusal.
  const std::string derived = DeriveDeviceToken(a.secret, a.key, a.codeHash);
  db::Session s(db);
  auto device = model::findByID<model::DeviceToken>(s, *t.consumed_device_token_id);
  if (!device || !crypto::constantTimeEqual(device->token_hash, auth::hashToken(derived))) return refused();
  auto user = activeUser(s, device->user_id);
  if (!user) return refused();
  return Redeemed{true, derived, *user};
}

// A multi-use code paired earlier with this key: the same device again; nullopt when none.
std::optional<Result<Redeemed>> replayMultiUse(db::Database& db, const std::string& deviceToken) {
  db::Session s(db);
  // One key and one code derive one token, so its hash finds the device of the earlier pairing
  // without a record on the code.
  auto device = model::selectOne<model::DeviceToken>(
      s, {.where = "token_hash = ?", .params = {auth::hashToken(deviceToken)}, .tail = {}});
  if (!device) return std::nullopt;
  auto user = activeUser(s, device->user_id);
  // This must not be nullopt: the caller would take that as "not paired yet" and go on to insert a
  // second device with the same token hash.
  if (!user) return Result<Redeemed>(refused());
  return Result<Redeemed>(Redeemed{true, deviceToken, *user});
}

// Checks the code again (it may have been revoked meanwhile), makes or finds the user and
// consumes a single-use code. Throws CodeRefused, or the database's failure.
model::User claimCode(db::Tx& tx, const Attempt& a) {
  const Time now = tx.db().clock().now();
  auto current = model::findByID<model::PairingToken>(tx, a.codeHash);
  if (!current || !TokenIsUsable(*current, now)) throw CodeRefused{};
  model::User user;
  // A code with a trip is a share code and creates a new member for this redemption. Without a
  // trip the device joins the code's owner, who must still be active.
  if (a.token.trip_id) {
    user = CreateMemberFromShareToken(tx, a.token, a.deviceName);
    // Any value other than "editor" becomes "viewer", so an unexpected role grants the lesser
    // right.
    const std::string role = a.token.trip_role == "editor" ? "editor" : "viewer";
    model::exec(tx,
                "INSERT INTO trip_members (id, trip_id, user_id, role, created_at) VALUES (?, ?, ?, ?, ?) "
                "ON CONFLICT (trip_id, user_id) DO UPDATE SET role = excluded.role",
                {crypto::uuidV4(), *a.token.trip_id, user.id, role, now});
  } else {
    auto owner = activeUser(tx, a.token.user_id);
    if (!owner) throw CodeRefused{};
    user = *owner;
  }
  // Zero changed rows means another request used the code after the read above. The throw then
  // makes consume leave without a commit, which also undoes the member and trip role just written.
  // A multi-use code is not marked used here.
  if (!a.token.multi_use &&
      model::exec(tx, "UPDATE pairing_tokens SET used_at = ? WHERE token_hash = ? AND used_at IS NULL",
                  {now, a.codeHash}) == 0) {
    throw CodeRefused{};
  }
  return user;
}

// Best effort: without it the code simply cannot be replayed.
void recordReplayKey(db::Tx& tx, const Attempt& a, const std::string& deviceId) {
  // On PostgreSQL a failed statement aborts the whole transaction. The savepoint, left unreleased
  // on that path, confines the failure so the pairing itself can still commit.
  db::Savepoint sp(tx);
  try {
    model::exec(tx,
                "UPDATE pairing_tokens SET consumed_idempotency_key = ?, consumed_device_token_id = ? "
                "WHERE token_hash = ?",
                {a.key, deviceId, a.codeHash});
    sp.release();
  } catch (const std::exception& e) {
    log::warn("pairing: failed to record the replay key", {{"error", e.what()}});
  }
}

// The user, the code's consumption and the device commit together or not at all.
Result<Redeemed> consume(db::Database& db, const Attempt& a, const std::string& deviceToken) {
  try {
    db::Tx tx(db);
    model::User user;
    try {
      user = claimCode(tx, a);
    } catch (const CodeRefused&) {
      return refused();
    }
    model::DeviceToken device;
    device.user_id = user.id;
    device.name = a.deviceName.empty() ? "Device" : a.deviceName;
    device.kind = "user";
    device.token_hash = auth::hashToken(deviceToken);
    // The inner handler exists to give a failed insert its own message; the outer one covers
    // opening, claiming and committing.
    try {
      model::insert(tx, device);
    } catch (...) {
      return db::failureFrom(std::current_exception(), "failed to create device token");
    }
    // Runs after the insert because the record names the new device. Multi-use codes need none, as
    // replayMultiUse searches by token hash.
    if (!a.key.empty() && !a.token.multi_use) recordReplayKey(tx, a, device.id);
    tx.commit();
    return Redeemed{false, deviceToken, std::move(user)};
  } catch (...) {
    return db::failureFrom(std::current_exception(), "failed to pair device");
  }
}

Result<Redeemed> redeemUsable(db::Database& db, const Attempt& a) {
  // Tested before TokenIsUsable, which rejects used codes and would block every replay. For the
  // same reason a consumed code that has since expired can still be replayed.
  if (a.token.used_at) return replayConsumed(db, a);
  if (!TokenIsUsable(a.token, db.clock().now())) return refused();
  // A minted token cannot be derived again, so a retry without a key has no way to get it back.
  if (a.key.empty()) return consume(db, a, auth::mintDeviceToken().token);
  const std::string deviceToken = DeriveDeviceToken(a.secret, a.key, a.codeHash);
  if (a.token.multi_use) {
    if (auto again = replayMultiUse(db, deviceToken)) return std::move(*again);
  }
  return consume(db, a, deviceToken);
}

}  // namespace

Result<Redeemed> redeemCode(db::Database& db, const RedeemRequest& request) {
  Attempt a;
  const std::string code = trimmed(request.code);
  if (code.empty()) return invalid("code is required");
  a.deviceName = trimmed(request.deviceName);
  a.key = trimmed(request.idempotencyKey);
  if (!a.key.empty() && !isIdempotencyKey(a.key)) return invalid("invalid idempotency_key");
  a.codeHash = HashPairingToken(code);
  try {
    {
      db::Session s(db);
      auto token = model::findByID<model::PairingToken>(s, a.codeHash);
      if (!token) return refused();
      a.token = std::move(*token);
    }
    // Fetched only when there is a key and the code exists, and after the block above has ended
    // its session.
    if (!a.key.empty()) a.secret = GetOrCreateIdempotencySecret(db);
    return redeemUsable(db, a);
  } catch (...) {
    return db::failureFrom(std::current_exception(), "internal server error");
  }
}

}  // namespace wl::pairing
