/*
 * Issues, lists and revokes device tokens. An AI seat is a device row of kind "mcp" that belongs
 * to the caller. Revoking sets revoked_at and keeps the row, and the list shows only rows without
 * it. Admins reach every user's devices, while others are limited to their own by an extra SQL
 * condition.
 */
#include "pairing/devices.hpp"

#include "auth/access.hpp"
#include "auth/tokens.hpp"
#include "core/crypto.hpp"
#include "db/database.hpp"
#include "db/errors.hpp"
#include "pairing/pairing.hpp"

namespace wl::pairing {

Result<NewSeat> createAiSeat(db::Database& db, const Caller& who, std::string_view rawName) {
  // Keeps an AI seat from creating further seats, so each one goes back to a caller of another
  // kind.
  if (who.deviceKind == "mcp") return forbidden("an AI identity cannot issue another AI seat");
  std::string name = trimmed(rawName);
  if (name.empty()) name = "AI";
  NewSeat seat;
  try {
    const auto minted = auth::mintDeviceToken();
    // The plain token goes only into the returned seat; the stored row carries the hash, so the
    // token cannot be read back later.
    seat.token = minted.token;
    seat.device.user_id = who.userId;
    seat.device.name = name;
    seat.device.kind = "mcp";
    seat.device.token_hash = minted.hash;
    db::Session s(db);
    model::insert(s, seat.device);
  } catch (...) {
    return db::failureFrom(std::current_exception(), "failed to create mcp device token");
  }
  return seat;
}

Result<std::vector<model::DeviceToken>> listDevices(db::Database& db, const Caller& who) {
  try {
    db::Session s(db);
    model::Query q{.where = "revoked_at IS NULL", .params = {}, .tail = "ORDER BY created_at DESC"};
    if (!auth::IsAdmin(who)) {
      // The condition and its parameter have to be added together, as placeholders are filled by
      // position.
      q.where += " AND user_id = ?";
      q.params.emplace_back(who.userId);
    }
    return model::select<model::DeviceToken>(s, q);
  } catch (...) {
    return db::failureFrom(std::current_exception(), "failed to list devices");
  }
}

Result<void> revokeDevice(db::Database& db, const Caller& who, std::string_view idView) {
  const std::string id(idView);
  long long changed = 0;
  if (crypto::isUuid(id)) {
    try {
      db::Session s(db);
      // Skipping revoked rows keeps the first revocation time; a second attempt changes nothing
      // and answers "device not found".
      std::string sql = "UPDATE device_tokens SET revoked_at = ? WHERE id = ? AND revoked_at IS NULL";
      model::Params params{db.clock().now(), id};
      if (!auth::IsAdmin(who)) {
        sql += " AND user_id = ?";
        params.emplace_back(who.userId);
      }
      changed = model::exec(s, sql, params);
    } catch (...) {
      return db::failureFrom(std::current_exception(), "failed to revoke device");
    }
  }
  // A malformed id, an unknown device and, for callers who are not admins, someone else's device
  // all get this same answer.
  if (changed == 0) return notFound("device not found");
  return {};
}

}  // namespace wl::pairing
