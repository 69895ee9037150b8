#pragma once
// The hub binding's code while the owner has not yet approved it: set by the binding run when
// it shows the code, cleared when that run ends (bound, failed, timed out or stopped). One per
// process; any thread may call these. The code lets whoever enters it at the hub own this
// server, so it is shown only to administrators (GET /api/admin/status) and never logged
// beyond the binding's own prompt line. Only the instance that runs the binding knows it.
#include <optional>
#include <string>

#include "core/time.hpp"

namespace wl::hub {

struct PendingBinding {
  std::string userCode;
  std::string verificationUri;
  Time expiresAt;
};

void setPendingBinding(PendingBinding binding);
void clearPendingBinding();
// A copy of the code being waited on, or nothing.
std::optional<PendingBinding> pendingBinding();

}  // namespace wl::hub
