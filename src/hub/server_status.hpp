#pragma once
// What an administrator sees of the server itself: its version, the public address offers
// point to, the tunnel's state as /health reports it, and the hub binding's code while the
// owner has not approved it yet. Safe from any thread.
#include <optional>
#include <string>

#include "core/result.hpp"
#include "hub/pending_binding.hpp"

namespace wl::db {
class Database;
}

namespace wl::hub {

struct ServerStatus {
  std::string version;
  std::string publicUrl;    // connect_custom_url if set, else connect_public_url, else ""
  std::string tunnelState;  // "off", "disabled", "custom", "connecting", "connected", …
  std::optional<PendingBinding> binding;  // only on the instance that runs the binding
};

// Fails only when the stored address cannot be read (`unavailable` or `failure`).
Result<ServerStatus> readServerStatus(db::Database& db);

}  // namespace wl::hub
