#pragma once
// The built-in tunnel client. Design note:
//
// Layers, outside in: TCP → TLS (for "websocket": WebSocket then TLS inside it; for "wss":
// TLS then WebSocket) → yamux. Stream 1 carries the control channel: Login and LoginResp in
// the clear, then AES-128-CFB both ways; NewProxy registers one HTTP proxy named after the
// subdomain. Every ReqWorkConn gets a new stream served by its own thread, within limits:
// at most maxWaitingWorkConns waiting for StartWorkConn and maxOpenWorkConns open in all;
// requests beyond them are ignored (logged once per session). Streams the server opens are
// refused with RST: the client only ever opens them.
//
// Login: the tunnel token travels only in metas.wandeloom_tunnel_token. The tunnel system's
// own auth token stays at its client default, empty: it gives the privilege_key and the
// control channel's key.
//
// TLS trust follows cfg.Tls (see tls.hpp). A self-signed key pinned on first use is kept for
// the following sessions and handed to cfg.Tls.savePin, with a warning naming its SHA-256.
//
// A session ends on a broken connection, a missed keep-alive, a GoAway or stop(). The client
// then reports the proxy "closed" and logs in again after a back-off (1 s doubling to 20 s,
// back to 1 s once a login succeeded), sending the previous run_id so the server replaces
// the old session. The proxy phase goes "wait start" when NewProxy is sent, "running" or
// "start error" with NewProxyResp; NewProxy is sent again after 20 s without an answer or
// 30 s after a start error.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>

#include "tunnel/client.hpp"

namespace wl::tunnel::native {

// Timings; tests shorten them.
struct NativeClientOptions {
  std::chrono::milliseconds backoffStart{1000};
  std::chrono::milliseconds backoffMax{20000};
  std::chrono::milliseconds connectTimeout{10000};
  std::chrono::milliseconds loginTimeout{10000};  // also bounds the TLS and WebSocket handshakes
  std::chrono::milliseconds keepAliveInterval{30000};
  std::chrono::milliseconds keepAliveTimeout{10000};
  std::chrono::milliseconds proxyNoReplyResend{20000};
  std::chrono::milliseconds proxyErrorResend{30000};
  std::chrono::milliseconds workConnStartTimeout{10000};  // wait for StartWorkConn beyond the pool
  int maxWaitingWorkConns = 8;
  int maxOpenWorkConns = 64;
};

// The version this client announces; it speaks the v1 control framing.
inline constexpr const char* kClientProtocolVersion = "0.70.1";

class NativeTunnelClient : public TunnelClient {
 public:
  explicit NativeTunnelClient(TunnelConfig cfg, NativeClientOptions opts = {});
  ~NativeTunnelClient() override;
  void run() override;
  void stop() override;
  std::optional<std::string> proxyPhase(const std::string& name) const override;
  // The run id the server gave at the last login (empty before).
  std::string runId() const;

 private:
  struct Session;
  bool runSession();  // true when the login succeeded
  void setPhase(const char* phase);
  void keepPin(const std::string& keySha256, const std::string& certSha256);

  const TunnelConfig cfg_;
  const NativeClientOptions opts_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool stopping_ = false;
  int activeFd_ = -1;  // the socket under the current session, shut down by stop()
  std::optional<std::string> phase_;
  std::string runId_;
  std::string pin_;  // the self-signed server key accepted so far
};

}  // namespace wl::tunnel::native
