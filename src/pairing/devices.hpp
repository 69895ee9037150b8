#pragma once
// A user's devices: the list (an admin sees everyone's), revocation, and AI seats (device
// tokens of kind "mcp"). Safe from any thread.
#include <string>
#include <string_view>
#include <vector>

#include "core/caller.hpp"
#include "core/result.hpp"
#include "model/device_token.hpp"

namespace wl::db {
class Database;
}

namespace wl::pairing {

struct NewSeat {
  model::DeviceToken device;
  std::string token;  // the bearer token, shown only once
};
// An AI seat named `name` (trimmed, "AI" when blank) for the caller; an AI identity cannot
// issue one (`forbidden`).
Result<NewSeat> createAiSeat(db::Database& db, const Caller& who, std::string_view name);

// The active devices, newest first: the caller's, or everyone's for an admin.
Result<std::vector<model::DeviceToken>> listDevices(db::Database& db, const Caller& who);

// Revokes an active device of the caller's (anyone's for an admin); `not_found` "device not found".
Result<void> revokeDevice(db::Database& db, const Caller& who, std::string_view id);

}  // namespace wl::pairing
