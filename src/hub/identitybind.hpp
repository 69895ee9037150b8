#pragma once
// Binding this server to its owner's hub account, once per data directory. The server
// announces its id and name to the hub, logs a short user code and a verification address,
// and polls while the owner approves at the hub; on approval it stores the hub address, the
// backend token (its presence means "bound") and the owner's e-mail. Bound is permanent, so
// later starts skip all of this. A run that fails or times out leaves the server unbound until
// the next start; nothing here ever stops the server, every failure ends in one warning line.
// While a run waits for approval its code is in hub/pending_binding.hpp, for administrators.
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "core/config.hpp"
#include "hub/hub_client.hpp"

namespace wl::db {
class Database;
}

namespace wl::hub::identitybind {

inline constexpr std::chrono::seconds kMinPollPeriod{1};

// How a run waits and calls; the defaults are real time. Tests hand in a clock that the sleep
// advances, so a run of many poll periods takes no time.
struct Options {
  std::function<std::chrono::steady_clock::time_point()> now;  // default: steady_clock
  std::function<bool(std::chrono::milliseconds)> sleep;         // false when told to stop
  std::function<bool()> cancelled;                              // aborts a hub call
  std::chrono::milliseconds callTimeout = kCallTimeout;
};

// Runs the binding unless it is switched off, has no hub address or is already done; logs the
// outcome. Blocks for as long as the owner takes (at most the hub's expires_in).
void EnsureBound(const Config& cfg, db::Database& db, const std::string& serverID, const std::string& name,
                 Options opts = {});

// EnsureBound on a background task. Destroying the thread (or request_stop) ends a run that is
// waiting or calling the hub. `cfg` and `db` must outlive the thread.
std::jthread StartInBackground(const Config& cfg, db::Database& db, std::string serverID, std::string name,
                               Options opts = {});

// The name the server gives itself at the hub: the workspace name, else the host name, else
// "wandeloom".
std::string BindingName(const Config& cfg);

}  // namespace wl::hub::identitybind
