/*
 * Returns pointers into the given token, usable only while it lives.
 */
#include "model/device_token.hpp"

namespace wl::model {

FieldList bindFields(DeviceToken& d) {
  return {&d.id, &d.user_id, &d.name, &d.kind, &d.token_hash, &d.created_at, &d.last_seen_at, &d.revoked_at};
}

}  // namespace wl::model
