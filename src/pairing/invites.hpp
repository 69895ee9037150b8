#pragma once
// The authenticated side of pairing: offers for another browser or phone of a user, member
// invites (optionally for a person the hub knows by identity hash), re-issue and reset of a
// member's invitation, and the records of invitations relayed through the hub. Offers point
// to the public address; while none is known they are `conflict` (409). Safe from any thread.
#include <string>
#include <string_view>
#include <vector>

#include "core/caller.hpp"
#include "core/config.hpp"
#include "core/result.hpp"
#include "model/invite_token.hpp"
#include "model/user.hpp"
#include "pairing/offer.hpp"

namespace wl::db {
class Database;
}

namespace wl::pairing {

// The guard of operations on another user's invitation or account: the caller must be admin
// or sharer (`forbidden` "admin or sharer only"), the user must exist, soft-deleted ones not
// (`not_found` "user not found"), and a sharer may only act on members (`forbidden` "sharer
// can only manage members"). The target.
Result<model::User> manageableMember(db::Database& db, const Caller& who, std::string_view userId);

// The address offers point to; `conflict` while none is known (no tunnel, no custom URL).
Result<std::string> publicAddress(db::Database& db);

// A single-use code for one of the caller's devices, or (admins) an active user's (`userId`
// not empty and not the caller's).
Result<PairingOffer> offerForDevice(db::Database& db, const Config& cfg, const Caller& who,
                                    std::string_view deviceName, std::string_view userId);

struct MemberInvite {
  PairingOffer offer;
  std::string userId;
};
// A pending member (or the active one holding `identityHash`) and a code for them, together.
Result<MemberInvite> inviteMember(db::Database& db, const Config& cfg, const Caller& who, std::string_view name,
                                  std::string_view identityHash);
// A new code for the user, their unused ones invalidated; with `revokeDevices` their devices
// are revoked too (a reset).
Result<MemberInvite> reissueInvite(db::Database& db, const Config& cfg, const Caller& who, std::string_view userId,
                                   bool revokeDevices);

// `unauthorized` (401) for a caller without a user.
Result<void> requireUser(const Caller& who);
// Records an invitation relayed through the hub; only its sender may replace it later
// (`conflict` "this invite belongs to another user"). Fields trimmed here.
Result<void> storeRelayedInvite(db::Database& db, const Caller& who, std::string_view inviteId,
                                std::string_view token, std::string_view label);
// The caller's relayed invitations, newest first.
Result<std::vector<model::InviteToken>> relayedInvites(db::Database& db, const Caller& who);

}  // namespace wl::pairing
