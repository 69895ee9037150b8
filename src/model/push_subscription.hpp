#pragma once
// PushSubscription (`push_subscriptions`): a browser's Web Push subscription, tied to the
// device token that registered it. p256dh and auth are never serialised.
#include <optional>
#include <string>

#include "model/record.hpp"

namespace wl::model {

struct PushSubscription {
  static constexpr const char* kTable = "push_subscriptions";
  std::string id;
  std::string user_id;
  std::string device_token_id;
  std::string endpoint;
  std::string p256dh;
  std::string auth;
  Time created_at{};
  std::optional<Time> last_used_at;
};
FieldList bindFields(PushSubscription& p);

}  // namespace wl::model
