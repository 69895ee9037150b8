/*
 * Holds the rules for pairing codes and the queries on users and devices that other pairing code
 * builds on. Codes are hashed here and judged usable by their used and expiry times. Users come
 * either from an invitation or from a share code, and both kinds get a generated placeholder
 * e-mail. The functions taking a connection open no transaction of their own, so the caller
 * decides what commits together.
 */
#include "pairing/pairing.hpp"

#include <soci/soci.h>

#include "core/crypto.hpp"
#include "db/sql.hpp"
#include "db/placeholder_email.hpp"

namespace wl::pairing {

std::string HashPairingToken(std::string_view code) { return crypto::sha256Hex(code); }

bool TokenIsUsable(const std::optional<model::PairingToken>& token, Time now) {
  // The expiry is exclusive: at exactly expires_at the code is no longer usable. An absent token
  // is simply unusable.
  return token && !token->used_at && now < token->expires_at;
}

std::string trimmed(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n\v\f";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(kSpace);
  // `last` is the index of a kept character, hence the + 1. For "  Ann \n" first is 2 and last is
  // 4, giving 3 characters.
  return std::string(text.substr(first, last - first + 1));
}

std::optional<model::User> findActiveUserByIdentityHash(model::Conn c, std::string_view identityHash) {
  // Deactivated holders of the hash are not matched, so GetOrCreatePendingMember goes on to insert
  // a new user for them.
  return model::selectOne<model::User>(
      c, {.where = "identity_hash = ? AND is_active = ?", .params = {identityHash, true}, .tail = {}});
}

model::User GetOrCreatePendingMember(model::Conn c, std::string_view name, std::string_view identityHash) {
  std::string resolved = trimmed(name);
  if (resolved.empty()) resolved = "Member";
  if (!identityHash.empty()) {
    if (auto existing = findActiveUserByIdentityHash(c, identityHash)) {
      // An empty name leaves the existing one alone, so the default "Member" does not overwrite
      // it. The copy in memory is changed along with the row, because it is what the caller
      // receives.
      if (!name.empty() && resolved != existing->name) {
        model::update<model::User>(c, existing->id, {{"name", resolved}});
        existing->name = resolved;
      }
      return *existing;
    }
  }
  model::User u;
  u.name = resolved;
  // A new UUID for each user keeps these addresses distinct.
  u.email = db::pendingMemberEmail(crypto::uuidV4());
  u.role = "member";
  if (!identityHash.empty()) u.identity_hash = std::string(identityHash);
  model::insert(c, u);
  return u;
}

model::User CreateMemberFromShareToken(model::Conn c, const model::PairingToken& token,
                                       std::string_view deviceName) {
  // The name stored with the code comes first, then the device's name; each is trimmed before the
  // test, so blanks fall through to the next.
  std::string name = trimmed(token.invitee_name);
  if (name.empty()) name = trimmed(deviceName);
  if (name.empty()) name = "Invitee";
  model::User u;
  u.name = name;
  u.email = db::shareRecipientEmail(crypto::uuidV4());
  u.role = "member";
  model::insert(c, u);
  return u;
}

void InvalidateUnusedTokens(model::Conn c, std::string_view userId) {
  // Setting used_at makes TokenIsUsable refuse the code. The IS NULL condition keeps the original
  // time on codes that were already used.
  model::exec(c, "UPDATE pairing_tokens SET used_at = ? WHERE user_id = ? AND used_at IS NULL",
              {c.db.clock().now(), userId});
}

void RevokeActiveDevices(model::Conn c, std::string_view userId) {
  // Devices revoked earlier keep their first revocation time.
  model::exec(c, "UPDATE device_tokens SET revoked_at = ? WHERE user_id = ? AND revoked_at IS NULL",
              {c.db.clock().now(), userId});
}

std::map<std::string, DeviceStatus> DeviceStatusesByUser(model::Conn c, const std::vector<std::string>& userIds) {
  std::map<std::string, DeviceStatus> out;
  // Besides saving a query, this avoids an empty "IN ()" list, which standard SQL does not allow.
  if (userIds.empty()) return out;
  model::Params params;
  const std::string marks = model::inList(userIds, params);
  // Revoked tokens count in the total but not as active: three tokens with one revoked give a
  // device_count of 3 and 2 active, so has_joined is true.
  const std::string sql =
      "SELECT user_id, COUNT(*) AS total, "
      "SUM(CASE WHEN revoked_at IS NULL THEN 1 ELSE 0 END) AS active "
      "FROM device_tokens WHERE user_id IN (" + marks + ") GROUP BY user_id";
  model::queryRows(c, sql, params, [&](const soci::row& r) {
    DeviceStatus st;
    st.device_count = db::rowInt(r, 1);
    st.has_joined = db::rowInt(r, 2) > 0;
    // Users without device tokens form no group and are absent from the map; callers must read a
    // missing entry as no devices.
    out[db::rowString(r, 0)] = st;
  });
  return out;
}

}  // namespace wl::pairing
