#pragma once
// DeviceToken (`device_tokens`): a paired device and the SHA-256 hex hash of its bearer token.
// Kinds "user" (default) and "mcp". Valid while revoked_at is unset. token_hash is never
// serialised.
#include <optional>
#include <string>

#include "model/record.hpp"

namespace wl::model {

struct DeviceToken {
  static constexpr const char* kTable = "device_tokens";
  std::string id;
  std::string user_id;
  std::string name;
  std::string kind;  // default "user"
  std::string token_hash;
  Time created_at{};
  std::optional<Time> last_seen_at;
  std::optional<Time> revoked_at;
};
FieldList bindFields(DeviceToken& d);

}  // namespace wl::model
