/*
 * Maps an invite token's fields to its table's columns by position.
 */
#include "model/invite_token.hpp"

namespace wl::model {

FieldList bindFields(InviteToken& i) {
  return {&i.id, &i.hub_invite_id, &i.user_id, &i.token, &i.label, &i.created_at};
}

}  // namespace wl::model
