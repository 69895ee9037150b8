#pragma once
// Who is asking: the identity the authentication middleware sets on every /api request, and
// what operations below the handlers take instead of a request. Plain value.
#include <string>

namespace wl {

struct Caller {
  bool authenticated = false;
  std::string userId;        // `user_id`
  std::string userEmail;     // `userEmail`
  std::string userRole;      // `userRole`: "admin", "sharer" or "member"
  bool allowPaidAPI = false; // `allowPaidAPI`
  std::string deviceKind;    // `deviceKind`: "user" or "mcp"; empty unless a device token
  std::string deviceTokenId; // `deviceTokenID`; empty unless a device token
};

// What a caller may do with one trip or group, weakest first. `none` also stands for "does not
// exist": callers answer both the same way.
enum class Role { none, viewer, editor, owner };

inline bool canView(Role r) { return r != Role::none; }
inline bool canEdit(Role r) { return r == Role::editor || r == Role::owner; }

}  // namespace wl
