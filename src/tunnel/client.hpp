#pragma once
// The seam between the tunnel manager (provisioning, retries, status watching) and the tunnel
// client that speaks the tunnel server's protocol. The manager only ever sees this interface,
// so it is tested with a scripted fake and the built-in client plugs in behind it.
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace wl::tunnel {

// How the client trusts the tunnel server's certificate. By default: the system trust store
// and the server's name; a self-signed certificate, as a tunnel server makes for itself when
// none is configured, is taken by its public key, pinned on first use.
struct TunnelTls {
  std::string caFile;     // only this CA bundle is trusted, and nothing is pinned
  bool insecure = false;  // nothing is verified (an explicit opt-out; wins over caFile)
  std::string pin;        // hex SHA-256 of the self-signed key pinned before; "" = none yet
  // Keeps a key pinned on first use; called on the client's thread, may be empty.
  std::function<void(const std::string& pin)> savePin;
};

// The visitor a work connection carries, as the tunnel server reports it (StartWorkConn's
// src_addr and src_port); the address is text, not yet checked to be one.
struct Visitor {
  std::string address;
  int port = 0;
};

// Opens a connection into this server's HTTP layer for one visitor and returns its connected
// socket, which the caller then owns; the HTTP layer takes the visitor's address from here,
// never from the bytes. Called on the work connection's thread; throws std::runtime_error
// when there is no way in.
using LocalConnector = std::function<int(const Visitor&)>;

// What the client needs to serve this server under a public subdomain.
struct TunnelConfig {
  std::string ServerAddr;
  int ServerPort = 0;
  std::string Token;      // sent as the login metadata entry "wandeloom_tunnel_token"
  std::string Subdomain;  // also the proxy's name
  int LocalPort = 0;      // this server's HTTP port on 127.0.0.1
  std::string Transport;  // "", "tcp", "wss" or "websocket"; empty means plain TCP
  TunnelTls Tls;
  // How work connections reach this server. Empty: over TCP to 127.0.0.1:LocalPort, where
  // every visitor then looks like 127.0.0.1.
  LocalConnector ConnectLocal;
};

// Phases a proxy reports, as the tunnel system names them.
inline constexpr const char* kPhaseNew = "new";
inline constexpr const char* kPhaseWaitStart = "wait start";
inline constexpr const char* kPhaseStartError = "start error";
inline constexpr const char* kPhaseRunning = "running";
inline constexpr const char* kPhaseCheckFailed = "check failed";
inline constexpr const char* kPhaseClosed = "closed";

class TunnelClient {
 public:
  virtual ~TunnelClient() = default;
  // Runs the client on the calling thread until stop(): logs in, registers the proxy, serves
  // work connections, and on a lost session or a failed login keeps retrying by itself.
  virtual void run() = 0;
  // Ends run() soon; safe from any thread and more than once.
  virtual void stop() = 0;
  // The phase of the named proxy (one of the kPhase values); nullopt while no such proxy exists.
  virtual std::optional<std::string> proxyPhase(const std::string& name) const = 0;
};

// Builds a client for a validated configuration. Throws std::runtime_error with a readable
// text when the client cannot be set up (the manager wraps it in its own message).
using TunnelClientFactory = std::function<std::unique_ptr<TunnelClient>(const TunnelConfig&)>;

// The built-in client (src/tunnel/native): speaks the tunnel server's protocol itself.
std::unique_ptr<TunnelClient> makeNativeTunnelClient(const TunnelConfig& cfg);

}  // namespace wl::tunnel
