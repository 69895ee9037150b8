#pragma once
// InviteToken (`invite_tokens`): an invitation relayed through the hub, kept for a user.
#include <string>

#include "model/record.hpp"

namespace wl::model {

struct InviteToken {
  static constexpr const char* kTable = "invite_tokens";
  std::string id;
  std::string hub_invite_id;
  std::string user_id;
  std::string token;
  std::string label;
  Time created_at{};
};
FieldList bindFields(InviteToken& t);

}  // namespace wl::model
