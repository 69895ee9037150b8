/*
 * Binds pairing tokens and server identities to their tables, and looks up the local server id
 * with a plain query.
 */
#include "model/pairing.hpp"

#include <soci/soci.h>

namespace wl::model {

FieldList bindFields(PairingToken& p) {
  return {&p.token_hash, &p.user_id, &p.trip_id, &p.trip_role, &p.group_id, &p.device_name, &p.invitee_name, &p.multi_use, &p.expires_at, &p.used_at, &p.created_at, &p.consumed_idempotency_key, &p.consumed_device_token_id};
}

FieldList bindFields(ServerIdentity& s) {
  return {&s.server_id, &s.public_key, &s.secret_key, &s.created_at};
}

std::string LocalServerID(Conn c) {
  std::string id;
  // The ordering makes the choice repeatable: with ids "a" and "b" stored, "a" is returned
  // whatever the row order.
  queryRows(c, "SELECT server_id FROM server_identities ORDER BY server_id LIMIT 1", {},
            [&](const soci::row& r) { id = getText(r, 0); });
  return id;
}

std::string LocalServerID(db::Database& db) {
  db::Session s(db);
  return LocalServerID(Conn(s));
}

}  // namespace wl::model
