#pragma once
// Primitives under device pairing: code hashing, the usability rule of a code, the
// placeholder users that invitations and share codes create, and bulk operations over one
// user's codes and devices. Every operation runs on the connection it is given (a Session or
// the caller's Tx) and lets database errors escape unchanged as exceptions; none retries.
// Races are settled by the database: the conditional updates (used_at IS NULL,
// revoked_at IS NULL) make invalidation and revocation idempotent.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/time.hpp"
#include "model/pairing.hpp"
#include "model/record.hpp"
#include "model/user.hpp"

namespace wl::pairing {

// SHA-256 of the code's bytes as 64 lower-case hex digits; only this is ever stored.
std::string HashPairingToken(std::string_view code);

// The record exists, is not used, and `now` is strictly before its expiry.
bool TokenIsUsable(const std::optional<model::PairingToken>& token, Time now);

// The active (not deactivated, not deleted) user holding `identityHash`, if any.
std::optional<model::User> findActiveUserByIdentityHash(model::Conn c, std::string_view identityHash);

// The active user with `identityHash` (renamed when a non-empty `name` resolves to another
// name), else a new pending member named trimmed `name` or "Member". An insert error (such as
// the hash held by an inactive user) escapes.
model::User GetOrCreatePendingMember(model::Conn c, std::string_view name, std::string_view identityHash);

// Inserts the share recipient of `token`: named by the code's invitee name, else the pairing
// device's name, else "Invitee".
model::User CreateMemberFromShareToken(model::Conn c, const model::PairingToken& token,
                                       std::string_view deviceName);

// Marks every unused code of the user used (expired ones included).
void InvalidateUnusedTokens(model::Conn c, std::string_view userId);
// Revokes every active device token of the user.
void RevokeActiveDevices(model::Conn c, std::string_view userId);

struct DeviceStatus {
  bool has_joined = false;      // at least one unrevoked device token
  long long device_count = 0;   // all device token records, revoked included
};
// One grouped query; users without any device token are absent. An empty list gives an empty
// map without touching the database.
std::map<std::string, DeviceStatus> DeviceStatusesByUser(model::Conn c, const std::vector<std::string>& userIds);

// Leading and trailing white space removed.
std::string trimmed(std::string_view text);

}  // namespace wl::pairing
