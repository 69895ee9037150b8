/*
 * Gives the generic record code access to a subscription's fields, in order.
 */
#include "model/push_subscription.hpp"

namespace wl::model {

FieldList bindFields(PushSubscription& p) {
  return {&p.id, &p.user_id, &p.device_token_id, &p.endpoint, &p.p256dh, &p.auth, &p.created_at, &p.last_used_at};
}

}  // namespace wl::model
