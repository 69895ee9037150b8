/*
 * Deletes a user row for good, but only after counting what still ties the user to devices, groups
 * and trips. The checks come first and return a refusal before any write. A missing user is an
 * exception instead, and the deletes run last on the caller's connection.
 */
#include "pairing/member_lifecycle.hpp"

#include <stdexcept>

#include "model/device_token.hpp"
#include "model/pairing.hpp"
#include "model/trip_member.hpp"
#include "model/user.hpp"

namespace wl::pairing {

std::string_view removeOutcomeMessage(RemoveOutcome outcome) {
  switch (outcome) {
    case RemoveOutcome::HasDeviceHistory: return "pairing: user has device history, cannot hard delete";
    case RemoveOutcome::HasMembership: return "pairing: user has group/trip membership, cannot hard delete";
    case RemoveOutcome::Removed: break;
  }
  // Reached for Removed and for a value outside the enumeration.
  return "";
}

RemoveOutcome RemovePendingUser(model::Conn c, std::string_view userId) {
  const model::Params byUser{userId};
  // The filter does not look at revoked_at, so a single revoked token is enough to refuse.
  if (model::count<model::DeviceToken>(c, {.where = "user_id = ?", .params = byUser, .tail = {}}) > 0) {
    return RemoveOutcome::HasDeviceHistory;
  }
  long long groups = 0;
  model::queryRows(c, "SELECT COUNT(*) FROM group_members WHERE user_id = ?", byUser,
                   [&](const soci::row& r) { groups = model::getInt(r, 0); });
  const long long trips =
      model::count<model::TripMember>(c, {.where = "user_id = ?", .params = byUser, .tail = {}});
  if (groups > 0 || trips > 0) return RemoveOutcome::HasMembership;

  if (!model::findUserByID(c, userId)) throw std::runtime_error("pairing: user not found");
  // The codes go before the user because their rows refer to it by user_id.
  model::exec(c, "DELETE FROM pairing_tokens WHERE user_id = ?", byUser);
  model::exec(c, "DELETE FROM users WHERE id = ?", byUser);
  return RemoveOutcome::Removed;
}

}  // namespace wl::pairing
