#pragma once
// The tunnel manager: gives this server a public address through the hub's tunnel service.
//
// Once the server is bound to the hub (identity_backend_token stored), the manager asks the hub
// to provision a tunnel, stores the six connect_* settings from the answer and starts the
// tunnel client; the public URL is then announced to the callback (which publishes the owner's
// offer) on a task of its own. Until that succeeds a retry loop tries every 30 seconds, without
// back-off or limit; provisioning is repeated at every start, and the stored settings are only
// a fallback for when the hub cannot be reached or refuses. Once the client runs the loop ends
// and the client reconnects by itself for the life of the process. An owner's own public URL
// (connect_custom_url, read at start) replaces the tunnel, and WANDELOOM_DISABLE_TUNNEL=1 turns
// all of it off. Nothing here stops the server: LAN access works whatever happens.
//
// The tunnel server's certificate is checked as TunnelTls describes (WANDELOOM_TUNNEL_TLS_CA,
// WANDELOOM_TUNNEL_TLS_INSECURE=1, warned about at start). A self-signed key pinned on first
// use is stored as connect_tls_pin and passed to every later client. The pin belongs to the
// server and the token the hub issued: a provision that changes the server address or the
// token clears it, so the new server is pinned afresh; nothing else does (a restart
// provisions again and must not let a different key in).
//
// Threads: the retry loop, the tunnel client, its status watcher and each announcement run on
// tasks of their own. The mutex guards the handle, the public URL and the loop; Stop cancels
// outside it.
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "core/config.hpp"
#include "hub/hub_client.hpp"
#include "tunnel/client.hpp"
#include "tunnel/connecttunnel.hpp"

namespace wl::db {
class Database;
}

namespace wl::tunnel::tunnelprovision {

inline constexpr std::chrono::seconds kRetryInterval{30};
inline constexpr const char* kTlsPinSetting = "connect_tls_pin";

struct Options {
  std::chrono::milliseconds retryInterval = kRetryInterval;
  std::chrono::milliseconds watchPeriod = connecttunnel::kWatchPeriod;
  std::chrono::milliseconds callTimeout = hub::kCallTimeout;
  TunnelClientFactory factory = makeNativeTunnelClient;
  LocalConnector connectLocal;  // becomes TunnelConfig::ConnectLocal
};

using PublicURLCallback = std::function<void(const std::string& publicURL)>;

class Manager {
 public:
  // Reads the custom URL and starts as described above. `cfg` and `db` must outlive the
  // manager; `onPublicURL` may be empty.
  static std::unique_ptr<Manager> StartManaged(const Config& cfg, db::Database& db, PublicURLCallback onPublicURL,
                                               Options opts = {});
  // Stops, then waits for running announcements.
  ~Manager();
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;

  // Ends the retry loop and stops the tunnel client. Safe to call more than once.
  void Stop();

  bool disabled() const { return disabled_; }
  // The public URL of the running tunnel; "" until it runs.
  std::string publicURL() const;
  // The tunnel client's status ("connecting", "connected", …); "" while none runs.
  std::string tunnelStatus() const;

 private:
  Manager(const Config& cfg, db::Database& db, PublicURLCallback onPublicURL, Options opts);
  // One attempt; true when the loop is done (tunnel running, or given up for good).
  bool tryEnsure(const std::stop_token& stop);
  bool startTunnel(TunnelConfig tc, const std::string& publicURL);
  void announce(const std::string& url);

  const Config& cfg_;
  db::Database& db_;
  PublicURLCallback onPublicURL_;
  Options opts_;
  std::string customURL_;
  bool disabled_ = false;

  mutable std::mutex mu_;  // guards everything below
  bool stopped_ = false;
  std::unique_ptr<connecttunnel::Handle> handle_;
  std::string publicURL_;
  std::jthread loop_;
  std::vector<std::jthread> announcements_;
};

}  // namespace wl::tunnel::tunnelprovision
