#pragma once
// The caller's identity, set by the authentication middleware on every /api request.
#include <string>

namespace wl::http {

struct Identity {
  bool authenticated = false;
  std::string userId;        // `user_id`
  std::string userEmail;     // `userEmail`
  std::string userRole;      // `userRole`: "admin", "sharer" or "member"
  bool allowPaidAPI = false; // `allowPaidAPI`
  std::string deviceKind;    // `deviceKind`: "user" or "mcp"; empty unless a device token
  std::string deviceTokenId; // `deviceTokenID`; empty unless a device token
};

}  // namespace wl::http
