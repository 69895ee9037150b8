#pragma once
// Publishing the owner's pairing offer to the hub once the server knows its public address,
// so the owner can pair new devices from the hub's pages. Each call mints one new multi-use
// owner code (30 days) for that address and uploads its offer; a failure is logged and not
// retried, and a code minted before a failed upload stays unused until it expires.
#include <chrono>
#include <functional>
#include <string>

#include "core/config.hpp"
#include "hub/hub_client.hpp"

namespace wl::db {
class Database;
}

namespace wl::hub::ownerinvite {

struct Options {
  std::chrono::milliseconds callTimeout = kCallTimeout;
  std::function<bool()> cancelled;
};

// Does nothing without a database, a public URL, a binding or a hub address. Blocks for the
// upload; the tunnel manager runs it on a task of its own.
void Publish(db::Database* db, const Config& cfg, const std::string& publicURL, const Options& opts = {});

}  // namespace wl::hub::ownerinvite
