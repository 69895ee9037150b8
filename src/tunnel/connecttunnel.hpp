#pragma once
// Starting and watching the tunnel client. Start validates the configuration, builds the client
// through the factory and runs it on a task of its own until the handle is stopped; a second
// task asks the client every watch period for the phase of the proxy named after the subdomain
// and publishes it as the handle's status. The status is written by those tasks and read
// atomically from any thread.
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "tunnel/client.hpp"

namespace wl::tunnel::connecttunnel {

inline constexpr std::chrono::milliseconds kWatchPeriod{500};

inline constexpr const char* kStatusConnecting = "connecting";
inline constexpr const char* kStatusConnected = "connected";
inline constexpr const char* kStatusReconnecting = "reconnecting";
inline constexpr const char* kStatusStopped = "stopped";

// The status a proxy phase stands for; nullopt (no such proxy yet) is "connecting".
const char* statusForPhase(const std::optional<std::string>& phase);

// A running tunnel client. Destroying it stops it.
class Handle {
 public:
  Handle(std::unique_ptr<TunnelClient> client, std::string proxyName, std::chrono::milliseconds watchPeriod);
  ~Handle();
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;

  // "connecting", "connected", "reconnecting" or "stopped".
  std::string Status() const;
  // Stops the watcher and the client and waits for both; safe from any thread but the
  // handle's own tasks, and more than once.
  void Stop();

 private:
  void setStatus(const char* s);

  std::unique_ptr<TunnelClient> client_;
  std::atomic<const char*> status_{kStatusConnecting};
  std::mutex writeMu_;  // orders the watcher's writes against the final "stopped"
  bool finished_ = false;
  std::once_flag stopOnce_;
  std::jthread watcher_;
  std::jthread runner_;
};

// Validates `cfg` (messages "connecttunnel: …"), builds the client with `factory` (its failure
// becomes "connecttunnel: create client service: …") and starts it. Throws std::runtime_error.
std::unique_ptr<Handle> Start(const TunnelConfig& cfg, const TunnelClientFactory& factory,
                              std::chrono::milliseconds watchPeriod = kWatchPeriod);

}  // namespace wl::tunnel::connecttunnel
