/*
 * Checks what a caller may do, then creates or replaces invitations and turns exceptions into
 * Result errors. The offer operations share one path: permission, target user, public address, and
 * only then the writes. Inviting and re-issuing run in one transaction each, so a failure before
 * commit leaves neither half behind. Relayed invitations are separate: they are stored and listed
 * per user and need no public address.
 */
#include "pairing/invites.hpp"

#include "auth/access.hpp"
#include "core/crypto.hpp"
#include "db/database.hpp"
#include "db/errors.hpp"
#include "pairing/pairing.hpp"

namespace wl::pairing {

namespace {

// Call this only inside a catch block: it reads the exception being handled.
Error failed(std::string_view message) { return db::failureFrom(std::current_exception(), std::string(message)); }

std::optional<model::User> findUser(db::Database& db, std::string_view userId) {
  // Text that is not a UUID counts as an unknown user and is not looked up.
  if (!crypto::isUuid(userId)) return std::nullopt;
  db::Session s(db);
  return model::findUserByID(s, userId);
}

}  // namespace

Result<model::User> manageableMember(db::Database& db, const Caller& who, std::string_view userId) {
  // The caller's right is tested before the lookup, so a caller without it gets the same answer
  // whether or not the user exists.
  if (!auth::CanManageUsers(who)) return forbidden("admin or sharer only");
  std::optional<model::User> target;
  try {
    target = findUser(db, userId);
  } catch (...) {
    return failed("internal server error");
  }
  if (!target) return notFound("user not found");
  // This check has to follow the lookup because it depends on the target's role.
  if (auth::IsSharer(who) && target->role != auth::kRoleMember) return forbidden("sharer can only manage members");
  return std::move(*target);
}

Result<std::string> publicAddress(db::Database& db) {
  std::string url;
  try {
    url = resolveConnectPublicURL(db);
  } catch (...) {
    return failed("failed to read the public address");
  }
  // An empty address is a state that can pass, not a failure, hence a conflict rather than an
  // internal error.
  if (url.empty()) {
    return conflict(
        "this backend has no reachable address yet; wait for the connect tunnel or set a custom URL first");
  }
  return url;
}

Result<PairingOffer> offerForDevice(db::Database& db, const Config& cfg, const Caller& who,
                                    std::string_view deviceName, std::string_view requested) {
  std::string userId = who.userId;
  // An empty id or the caller's own skips the admin check and the lookup; the code is then for the
  // caller.
  if (!requested.empty() && requested != who.userId) {
    if (!auth::IsAdmin(who)) return forbidden("only admin can create pairing offers for other members");
    std::optional<model::User> target;
    try {
      target = findUser(db, requested);
    } catch (...) {
      return failed("internal server error");
    }
    // Missing and deactivated users get one answer. Unlike manageableMember, this path also
    // refuses inactive targets.
    if (!target || !target->is_active) return notFound("target user not found or inactive");
    userId = target->id;
  }
  auto base = publicAddress(db);
  if (!base) return std::move(base).error();
  try {
    // A plain session is enough here, since minting writes a single row.
    db::Session s(db);
    return mintPairingOffer(s, cfg, userId, deviceName, *base, kMemberOfferLifetime);
  } catch (...) {
    return failed("failed to create pairing offer");
  }
}

Result<MemberInvite> inviteMember(db::Database& db, const Config& cfg, const Caller& who, std::string_view name,
                                  std::string_view rawIdentityHash) {
  if (!auth::CanManageUsers(who)) return forbidden("only admin or sharer can create member invites");
  // The address is resolved before the transaction opens, so a server without one does not gain a
  // pending member who has no code.
  auto base = publicAddress(db);
  if (!base) return std::move(base).error();
  const std::string identityHash = trimmed(rawIdentityHash);
  try {
    db::Tx tx(db);
    model::User member;
    try {
      // GetOrCreatePendingMember returns whichever active user holds the hash, whatever the role.
      // Without this check a sharer could obtain a code that signs in as an admin, or rename that
      // user.
      if (auth::IsSharer(who) && !identityHash.empty()) {
        const auto known = findActiveUserByIdentityHash(tx, identityHash);
        if (known && known->role != auth::kRoleMember) return forbidden("sharer can only manage members");
      }
      member = GetOrCreatePendingMember(tx, name, identityHash);
    } catch (...) {
      return failed("failed to create pending member");
    }
    try {
      // The member and the code share the transaction: if minting throws, commit is not reached
      // and a newly created member is not kept. The device name is left empty.
      MemberInvite out{mintPairingOffer(tx, cfg, member.id, "", *base, kMemberOfferLifetime), member.id};
      tx.commit();
      return out;
    } catch (...) {
      return failed("failed to create member invite");
    }
  } catch (...) {
    return failed("internal server error");
  }
}

Result<MemberInvite> reissueInvite(db::Database& db, const Config& cfg, const Caller& who, std::string_view userId,
                                   bool revokeDevices) {
  auto target = manageableMember(db, who, userId);
  if (!target) return std::move(target).error();
  // As in inviteMember, a missing address ends the call before anything changes, so the user's old
  // codes and devices stay valid.
  auto base = publicAddress(db);
  if (!base) return std::move(base).error();
  try {
    db::Tx tx(db);
    if (revokeDevices) RevokeActiveDevices(tx, target->id);
    // This must come before minting: it marks every unused code of the user, and would spend the
    // new one as well.
    InvalidateUnusedTokens(tx, target->id);
    MemberInvite out{mintPairingOffer(tx, cfg, target->id, "", *base, kMemberOfferLifetime), target->id};
    tx.commit();
    return out;
  } catch (...) {
    return failed(revokeDevices ? "failed to reset invite" : "failed to regenerate invite");
  }
}

Result<void> requireUser(const Caller& who) {
  // The explicit 401 goes with the forbidden kind, so callers see "not signed in" rather than "not
  // permitted".
  if (who.userId.empty()) return Error{ErrorKind::forbidden, "unauthorized", {}, 401};
  return {};
}

Result<void> storeRelayedInvite(db::Database& db, const Caller& who, std::string_view rawInviteId,
                                std::string_view rawToken, std::string_view rawLabel) {
  if (auto ok = requireUser(who); !ok) return ok;
  // Trimming precedes the check, so an id or token of blanks counts as missing. An empty label is
  // accepted.
  const std::string inviteId = trimmed(rawInviteId), token = trimmed(rawToken), label = trimmed(rawLabel);
  if (inviteId.empty() || token.empty()) return invalid("invite_id and token are required");
  long long stored = 0;
  try {
    // A stored invitation belongs to its sender: only the sender may replace it.
    db::Session s(db);
    // A repeat by the same user replaces token and label, while the row's id and created_at stay
    // from the first insert. For another user the WHERE clause turns the update into no change.
    stored = model::exec(
        s,
        "INSERT INTO invite_tokens (id, hub_invite_id, user_id, token, label, created_at) "
        "VALUES (?, ?, ?, ?, ?, ?) ON CONFLICT (hub_invite_id) DO UPDATE SET "
        "token = excluded.token, label = excluded.label WHERE invite_tokens.user_id = excluded.user_id",
        {crypto::uuidV4(), inviteId, who.userId, token, label, db.clock().now()});
  } catch (...) {
    return failed("failed to store invite token");
  }
  // Zero affected rows can only mean that the conflicting row has a different user_id; an insert
  // or an update reports one.
  if (stored == 0) return conflict("this invite belongs to another user");
  return {};
}

Result<std::vector<model::InviteToken>> relayedInvites(db::Database& db, const Caller& who) {
  if (auto ok = requireUser(who); !ok) return std::move(ok).error();
  try {
    db::Session s(db);
    return model::select<model::InviteToken>(
        s, {.where = "user_id = ?", .params = {who.userId}, .tail = "ORDER BY created_at DESC"});
  } catch (...) {
    return failed("failed to list invite tokens");
  }
}

}  // namespace wl::pairing
